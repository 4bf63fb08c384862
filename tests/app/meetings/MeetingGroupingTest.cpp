#include "MeetingSamples.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::MeetingGroup;
using app::MeetingListPhase;
using app::MeetingLiveSnapshot;
using app::MeetingProcessingStatus;
using app::MeetingRecordingState;
namespace G = app::MeetingGrouping;

const app::MeetingDate kGroupingNow = at("2026-03-05T12:00:00Z");

std::vector<std::string> ids(const std::vector<MeetingGroup>& groups) {
    std::vector<std::string> result;
    for (const MeetingGroup& group : groups) {
        result.push_back(group.id);
    }
    return result;
}

std::vector<MeetingGroup> group(const std::vector<MeetingNote>& notes,
                                const std::vector<MeetingPipeline>& pipelines,
                                const MeetingLiveSnapshot& live = {}) {
    std::vector<app::MeetingNoteItem> items;
    for (const MeetingNote& note : notes) {
        items.push_back(G::makeMeetingNoteItem(note, kGroupingNow));
    }
    return G::buildMeetingGroups(items, pipelines, live, kGroupingNow);
}

TEST(MeetingGroupValues, DerivedTitlesFallBackInOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> live;
        bool withSegment;
        std::string pipelineTitle;
        std::string title;
        std::string rawTitle;
    };
    const Case cases[] = {
        {"blank live title, segment", std::string("   "), true, "", "Standup", ""},
        {"blank live title, pipeline", std::string(" \n"), false, "Plan", "Plan", ""},
        {"live title wins", std::string("  Board call "), true, "", "Board call", "Board call"},
        {"pipeline without title", std::nullopt, false, "", "Untitled meeting", ""},
        {"segment title", std::nullopt, true, "Plan", "Standup", "Standup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingGroup g;
        g.liveTitleOverride = c.live;
        if (c.withSegment) {
            g.segments.push_back(readyMeeting("s", "2026-03-05T10:00:00Z", "Standup").segments.front());
        }
        g.inFlightPipelines.push_back(inFlight("p", "2026-03-05T10:00:00Z", "recording", c.pipelineTitle));
        EXPECT_EQ(g.title(), c.title);
        EXPECT_EQ(g.rawTitle(), c.rawTitle);
    }
}

TEST(MeetingGroupValues, SegmentsCombineNotesPeopleSummariesAndStart) {
    MeetingGroup g;
    for (int i = 0; i < 3; ++i) {
        g.segments.push_back(segment("n" + std::to_string(i), "2026-03-05T10:00:00Z", i));
    }
    g.segments[0].notesMarkdown = "A";
    g.segments[1].notesMarkdown = "B";
    g.segments[2].notesMarkdown = "\n\n";
    g.segments[0].participants = {"Ann", "Bob"};
    g.segments[1].participants = {"Bob", "ann"};
    g.segments[0].summary = "First";
    g.segments[2].summary = " Third ";
    g.segments[1].platform = "Zoom";
    g.summaryPreview = "  \n";
    g.inFlightPipelines.push_back(inFlight("p", "2026-03-05T09:30:00Z", "stopped"));

    EXPECT_EQ(g.notesMarkdown(), "B");
    EXPECT_EQ(g.participants(), (std::vector<std::string>{"Ann", "Bob", "ann"}));
    EXPECT_EQ(g.combinedSummary(), "First\n\nThird");
    EXPECT_EQ(g.previewText(), "First\n\nThird");
    EXPECT_EQ(g.startedAt(), at("2026-03-05T09:30:00Z"));
    EXPECT_EQ(g.platform(), "Zoom");
}

TEST(MeetingGroupValues, GroupsDifferingOnlyInTheLivePayloadAreUnequal) {
    MeetingGroup a = readyMeeting("s", "2026-03-05T10:00:00Z", "Standup");
    MeetingGroup b = a;
    a.phase = MeetingListPhase::live(MeetingRecordingState::recording);
    b.phase = MeetingListPhase::live(MeetingRecordingState::paused);
    EXPECT_NE(a, b);
    b.phase = a.phase;
    EXPECT_EQ(a, b);
}

TEST(MeetingNoteConversion, ReadsStructuredListsAndMetadata) {
    const nlohmann::json structured = {
        {"action_items", {"  ", {{"owner", "Ann"}}, {{"task", "Send deck"}, {"done", true}}}},
        {"people", {"  Ann  ", {{"text", ""}}, {{"name", ""}, {"title", "CTO"}}, 42}},
        {"decisions", "not a list"},
    };
    MeetingNote note =
        storedNote("abc", "2026-03-05T10:00:00Z", "2026-03-05T10:59:59Z",
                   {{"session_id", "s1"}, {"segment_index", 2.9}, {"notes_md", "- [ ] x"}}, structured);
    note.title = "  Weekly sync \n";
    note.sourceApp = " Zoom ";
    note.summary = "\nWe met.\n";
    const app::MeetingNoteItem item = G::makeMeetingNoteItem(note, kGroupingNow);

    ASSERT_EQ(item.actionItems.size(), 2u);
    EXPECT_EQ(item.actionItems[0], (app::MeetingNoteItem::ActionItem{"abc-action-1", "Ann", "", false}));
    EXPECT_EQ(item.actionItems[1], (app::MeetingNoteItem::ActionItem{"abc-action-2", "Send deck", "", true}));
    EXPECT_EQ(item.participants, (std::vector<std::string>{"Ann", "CTO"}));
    EXPECT_TRUE(item.keyDecisions.empty());
    EXPECT_EQ(item.title, "Weekly sync");
    EXPECT_EQ(item.platform, "Zoom");
    EXPECT_EQ(item.summary, "We met.");
    EXPECT_EQ(item.durationMinutes, 59);
    EXPECT_EQ(item.sessionID, "s1");
    EXPECT_EQ(item.segmentIndex, 2);
    EXPECT_EQ(item.notesMarkdown, "- [ ] x");
}

TEST(MeetingNoteConversion, DurationsAndStartsThatDoNotParse) {
    struct Case {
        const char* start;
        const char* end;
        std::int64_t minutes;
        app::MeetingDate startedAt;
    };
    const Case cases[] = {
        {"2026-03-05T10:00:00Z", "2026-03-05T09:00:00Z", 0, at("2026-03-05T10:00:00Z")},
        {"2026-03-05T10:00:00Z", "2026-03-05T10:00:00Z", 0, at("2026-03-05T10:00:00Z")},
        {"2026-03-05 10:00:00", "2026-03-05 10:59:59", 59, at("2026-03-05T10:00:00Z")},
        {"2026-03-05T10:00:00Z", "soon", 0, at("2026-03-05T10:00:00Z")},
        {"yesterday", "2026-03-05T12:30:00Z", 30, kGroupingNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
        const app::MeetingNoteItem item =
            G::makeMeetingNoteItem(storedNote("n", c.start, c.end), kGroupingNow);
        EXPECT_EQ(item.durationMinutes, c.minutes);
        EXPECT_EQ(item.startedAt, c.startedAt);
        EXPECT_EQ(item.title, "Untitled meeting");
        EXPECT_EQ(item.sessionID, "n") << "without a session key the note is its own session";
    }
}

TEST(MeetingGrouping, GroupsBySessionKey) {
    const auto groups = group(
        {
            storedNote("n1", "2026-03-05T10:00:00Z", "2026-03-05T10:30:00Z", {{"session_id", "s1"}}),
            storedNote("n2", "2026-03-05T09:00:00Z", "2026-03-05T09:30:00Z", {{"session_id", ""}}),
            storedNote("n3", "2026-03-05T08:00:00Z", "2026-03-05T08:30:00Z"),
        },
        {
            storedPipeline("p1", "summarizing", "2026-03-05T10:40:00Z", {{"session_id", " s1 "}}),
            storedPipeline("p2", "stopped", "2026-03-05T07:00:00Z", {{"session_id", "  "}}),
            storedPipeline("p3", "failed", "2026-03-05T06:00:00Z"),
        });
    // s1 has a pipeline, so it is processing and first; then ready ones newest first.
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"s1", "p2", "p3", "", "n3"}));
    EXPECT_EQ(groups[0].segments.size(), 1u);
    EXPECT_EQ(groups[0].inFlightPipelines.size(), 1u);
    EXPECT_EQ(groups[3].segments.front().id, "n2") << "an empty session key is a key of its own";
    for (const MeetingGroup& g : groups) {
        EXPECT_FALSE(g.liveTitleOverride) << g.id;
    }
}

TEST(MeetingGrouping, PhaseFromLiveStateAndPipelineStatuses) {
    struct Case {
        const char* name;
        std::vector<std::string> statuses;
        std::optional<std::string> live;
        MeetingRecordingState recording;
        MeetingListPhase phase;
    };
    const Case cases[] = {
        {"live paused",
         {"recording"},
         "s",
         MeetingRecordingState::paused,
         MeetingListPhase::live(MeetingRecordingState::paused)},
        {"live idle, pipelines",
         {"recording"},
         "s",
         MeetingRecordingState::idle,
         MeetingListPhase::processing(MeetingProcessingStatus::waiting)},
        {"other session live", {}, "t", MeetingRecordingState::recording, MeetingListPhase::ready()},
        {"summarizing wins",
         {"transcribing", "summarizing"},
         std::nullopt,
         MeetingRecordingState::idle,
         MeetingListPhase::processing(MeetingProcessingStatus::summarizing)},
        {"transcribing",
         {"stopped", "transcribing"},
         std::nullopt,
         MeetingRecordingState::idle,
         MeetingListPhase::processing(MeetingProcessingStatus::transcribing)},
        {"failed waits",
         {"failed"},
         std::nullopt,
         MeetingRecordingState::idle,
         MeetingListPhase::processing(MeetingProcessingStatus::waiting)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<app::InFlightMeetingPipeline> pipelines;
        for (const std::string& status : c.statuses) {
            pipelines.push_back(inFlight("p", "2026-03-05T10:00:00Z", status));
        }
        EXPECT_EQ(G::meetingListPhase("s", pipelines, c.live, c.recording), c.phase);
    }
}

TEST(MeetingGrouping, LiveSessionComesFirstAndCarriesItsTitleEvenWhenIdle) {
    const std::vector<MeetingNote> notes = {
        storedNote("n1", "2026-03-05T11:00:00Z", "2026-03-05T11:30:00Z"),
        storedNote("n2", "2026-03-05T09:00:00Z", "2026-03-05T09:30:00Z", {{"session_id", "live"}}),
    };
    const std::vector<MeetingPipeline> pipelines = {
        storedPipeline("p1", "recording", "2026-03-05T09:40:00Z", {{"session_id", "live"}}),
        storedPipeline("p2", "transcribing", "2026-03-05T11:50:00Z"),
    };
    MeetingLiveSnapshot live;
    live.meetingSessionID = "live";
    live.meetingRecording = MeetingRecordingState::paused;
    auto groups = group(notes, pipelines, live);
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"live", "p2", "n1"}));
    EXPECT_EQ(groups[0].phase, MeetingListPhase::live(MeetingRecordingState::paused));
    EXPECT_EQ(groups[0].liveTitleOverride, std::optional<std::string>(""));

    live.meetingRecording = MeetingRecordingState::idle;
    groups = group(notes, pipelines, live);
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"p2", "live", "n1"}));
    EXPECT_EQ(groups[1].phase, MeetingListPhase::processing(MeetingProcessingStatus::waiting));
    EXPECT_EQ(groups[1].liveTitleOverride, std::optional<std::string>(""));
}

TEST(MeetingGrouping, EqualStartsKeepTheOrderKeysWereFirstSeen) {
    const auto groups = group({storedNote("b", "2026-03-05T10:00:00Z", "2026-03-05T10:30:00Z"),
                               storedNote("a", "2026-03-05T10:00:00Z", "2026-03-05T10:30:00Z")},
                              {storedPipeline("c", "stopped", "2026-03-05T10:00:00Z"),
                               storedPipeline("d", "failed", "2026-03-05T10:00:00Z")});
    EXPECT_EQ(ids(groups), (std::vector<std::string>{"c", "d", "b", "a"}));
}

TEST(MeetingGrouping, SegmentsAndPipelinesInSegmentOrder) {
    const auto groups =
        group({storedNote("n2", "2026-03-05T10:30:00Z", "2026-03-05T10:40:00Z",
                          {{"session_id", "s"}, {"segment_index", 2}}),
               storedNote("n0", "2026-03-05T10:00:00Z", "2026-03-05T10:20:00Z",
                          {{"session_id", "s"}, {"segment_index", 0}}),
               storedNote("n0b", "2026-03-05T10:05:00Z", "2026-03-05T10:20:00Z", {{"session_id", "s"}})},
              {});
    ASSERT_EQ(groups.size(), 1u);
    std::vector<std::string> order;
    for (const auto& s : groups[0].segments) {
        order.push_back(s.id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"n0", "n0b", "n2"}));
}

TEST(MeetingGrouping, SummaryPreviewPrefersLiveThenProcessingThenRolling) {
    std::vector<app::MeetingNoteItem> segments = {segment("n", "2026-03-05T10:00:00Z")};
    segments[0].summary = " Stored ";
    auto active = inFlight("active", "2026-03-05T10:00:00Z", "recording");
    active.rollingSummary = "Rolling A";
    auto processing = inFlight("proc", "2026-03-05T10:00:00Z", "summarizing");
    processing.rollingSummary = "Rolling B";
    const std::map<std::string, std::string> summaries = {{"active", "Held A"}, {"proc", " Held B "}};

    EXPECT_EQ(G::meetingSummaryPreview(segments, {active, processing}, "active", " Live ", summaries),
              "Stored\n\nLive\n\nHeld B");
    EXPECT_EQ(G::meetingSummaryPreview(segments, {active, processing}, "active", "  ", summaries),
              "Stored\n\nRolling A\n\nHeld B")
        << "an empty live summary falls back to the rolling summary, not the held entry";
    EXPECT_EQ(G::meetingSummaryPreview({}, {processing}, std::nullopt, "", {}), "Rolling B");
    EXPECT_EQ(G::meetingSummaryPreview({}, {}, std::nullopt, "", {}), "");
}

TEST(MeetingGrouping, NoRecordsGiveNoGroups) {
    EXPECT_TRUE(group({}, {}).empty());
}

} // namespace
} // namespace kelvor::testing
