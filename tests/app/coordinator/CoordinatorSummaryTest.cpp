#include "CoordinatorFixture.h"

namespace kelvor::testing {
namespace {

using namespace std::chrono_literals;

class CoordinatorSummaryTest : public CoordinatorFixture {
protected:
    std::string noteOf(const std::string& id, const nlohmann::json& metadata = nlohmann::json::object(),
                       const std::string& startedAt = "2024-05-06T10:00:00Z") {
        db->run("INSERT INTO meeting_notes (id, title, started_at, ended_at, summary, metadata_json) "
                "VALUES (?, 'Old', ?, '2024-05-06T11:00:00Z', 'old summary', ?)",
                {id, startedAt, metadata.dump()});
        return id;
    }

    // A recorded meeting that has been ended and waits for its result.
    void endedMeeting() {
        ASSERT_TRUE(await<>([&](auto r) { coordinator->startMeetingRecording(std::nullopt, r); }).ok());
        awaitDone([&](auto done) { coordinator->endMeeting(done); });
        ASSERT_TRUE(coordinator->meetingFinalizing());
    }

    std::vector<std::pair<QString, QVariantMap>> posted() {
        std::vector<std::pair<QString, QVariantMap>> out;
        QObject::connect(
            &notifications, &app::NotificationCenter::posted,
            [&out](const QString& name, const QVariantMap& info) { out.emplace_back(name, info); });
        return out;
    }
};

TEST_F(CoordinatorSummaryTest, ThreeTextsThirtyMillisecondsApartShowTheFirstAndTheThird) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    const std::string id = *c.activeMeetingPipelineID();
    std::vector<std::string> shown;
    c.setOnLiveSummaryChanged([&](const std::string& text) { shown.push_back(text); });
    c.receiveLiveSummary(id, "one");
    clock->advance(30ms);
    c.receiveLiveSummary(id, "two");
    clock->advance(30ms);
    c.receiveLiveSummary(id, "three ");
    EXPECT_EQ(shown, (std::vector<std::string>{"one"}));
    clock->advance(39ms);
    timers->runDue();
    settle();
    EXPECT_EQ(shown, (std::vector<std::string>{"one"}));
    clock->advance(1ms);
    timers->runDue();
    settle();
    EXPECT_EQ(shown, (std::vector<std::string>{"one", "three "}));
    EXPECT_EQ(c.liveSummary(), "three ");
    EXPECT_EQ(c.processingSummaries().at(id), "three ");
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorSummaryTest, TextsOfOtherPipelinesAreKeptOnlyWhileInFlight) {
    const std::string inFlight =
        repository
            ->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", "transcribing", std::nullopt,
                                    std::nullopt, nlohmann::json{{"session_id", "S"}})
            .id;
    auto& c = attached();
    EXPECT_EQ(c.processingPipelineSessions().at(inFlight), "S");
    c.receiveLiveSummary("unknown", "dropped");
    EXPECT_TRUE(c.processingSummaries().empty());
    clock->advance(1s);
    c.receiveLiveSummary(inFlight, "kept");
    EXPECT_EQ(c.processingSummaries().at(inFlight), "kept");
    EXPECT_EQ(c.liveSummary(), "");
}

TEST_F(CoordinatorSummaryTest, ASuccessfulResultHandsTheLiveSessionOverAndALateOneLeavesItShown) {
    auto& c = attached();
    endedMeeting();
    auto notes = posted();
    const std::string id = *c.activeMeetingPipelineID();
    const std::string sessionID = *c.meetingSessionID();
    c.handleMeetingFinalized(MeetingFinalizeResult{id, true, id, 3, std::nullopt}, sessionID);
    EXPECT_EQ(c.finalizedLiveSessionID(), sessionID);
    EXPECT_EQ(c.meetingSessionID(), sessionID);
    EXPECT_FALSE(c.processingPipelineSessions().contains(id));
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].first, "kelvorMeetingSessionUpdated");
    EXPECT_EQ(notes[0].second, (QVariantMap{{"pipelineID", QString::fromStdString(id)},
                                            {"sessionID", QString::fromStdString(sessionID)}}));
    // Ready, finished, then ready once more (a second trigger, late): that
    // finalisation finds no pipeline and says so, which must not blank the meeting.
    const bool shown = c.isLiveWorkspaceVisible();
    for (const std::string reason : {"not_summarizing", "extraction_failure: meeting pipeline not found"}) {
        c.handleMeetingFinalized(MeetingFinalizeResult{id, false, std::nullopt, 0, reason}, std::nullopt);
        EXPECT_EQ(c.finalizedLiveSessionID(), sessionID) << reason;
        EXPECT_EQ(c.meetingSessionID(), sessionID) << reason;
        EXPECT_EQ(c.isLiveWorkspaceVisible(), shown) << reason;
        EXPECT_EQ(c.activeMeetingPipelineID(), id) << reason;
    }
    EXPECT_EQ(notes.size(), 3U); // every result is still announced
}

TEST_F(CoordinatorSummaryTest, AFailedResultResetsTheLiveMeeting) {
    auto& c = attached();
    endedMeeting();
    auto notes = posted();
    const std::string id = *c.activeMeetingPipelineID();
    c.handleMeetingFinalized(MeetingFinalizeResult{id, false, std::nullopt, 0, "model failed"}, std::nullopt);
    EXPECT_EQ(c.meetingRecording(), app::MeetingRecordingState::idle);
    EXPECT_FALSE(c.meetingSessionID().has_value());
    EXPECT_FALSE(c.finalizedLiveSessionID().has_value());
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0].second, (QVariantMap{{"pipelineID", QString::fromStdString(id)}}));
}

TEST_F(CoordinatorSummaryTest, AResultWhileNotFinalisingOnlyUpdatesTheMapsAndPosts) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    auto notes = posted();
    const std::string id = *c.activeMeetingPipelineID();
    c.handleMeetingFinalized(MeetingFinalizeResult{id, true, id, 1, std::nullopt}, "S");
    EXPECT_FALSE(c.finalizedLiveSessionID().has_value());
    EXPECT_EQ(c.meetingRecording(), app::MeetingRecordingState::recording);
    EXPECT_FALSE(c.processingPipelineSessions().contains(id));
    EXPECT_EQ(notes.size(), 1U);
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorSummaryTest, RenamingTheLiveSessionRenamesPipelineAndNotes) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    const std::string sessionID = *c.meetingSessionID();
    noteOf("n1", {{"session_id", " " + sessionID + " "}});
    noteOf("n2");
    awaitDone([&](auto done) { c.renameMeeting(sessionID, "  Weekly sync \n", done); });
    EXPECT_EQ(c.meetingTitle(), "Weekly sync");
    EXPECT_EQ(repository->meetingPipeline(*c.activeMeetingPipelineID())->title, "Weekly sync");
    EXPECT_EQ(repository->meetingNote("n1")->title, "Weekly sync");
    EXPECT_EQ(repository->meetingNote("n2")->title, "Old");
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorSummaryTest, ASummarySavedToThreeNotesIsReindexed) {
    auto& c = attached();
    for (const char* id : {"a", "b", "c"}) {
        noteOf(id);
    }
    const auto embeddings = [&] { return count("vec_meeting_notes"); };
    EXPECT_EQ(embeddings(), 0);
    awaitDone([&](auto done) { c.saveMeetingSummary({"a", "b", "c"}, "New summary", done); });
    EXPECT_EQ(repository->meetingNote("a")->summary, "New summary");
    EXPECT_EQ(repository->meetingNote("b")->summary, "");
    EXPECT_EQ(repository->meetingNote("c")->summary, "");
    ASSERT_TRUE(waitUntil([&] { return embeddings() == 3; }));
}

TEST_F(CoordinatorSummaryTest, NotesMarkdownAndDeletionsAreBestEffort) {
    auto& c = attached();
    noteOf("a");
    const std::string pipeline =
        repository->createMeetingPipeline(std::nullopt, "2024-05-06T09:00:00Z", "stopped").id;
    awaitDone([&](auto done) { c.refreshProcessingPipelines(done); });
    awaitDone([&](auto done) { c.saveMeetingNotesMarkdown({"missing", "a"}, "- [ ] call Bo", done); });
    EXPECT_EQ(repository->meetingNote("a")->metadata.at("notes_md"), "- [ ] call Bo");
    ASSERT_TRUE(c.processingPipelineSessions().contains(pipeline));
    awaitDone([&](auto done) { c.deleteMeetings({"missing", "a"}, {"nope", pipeline}, done); });
    EXPECT_FALSE(repository->meetingNote("a").has_value());
    EXPECT_FALSE(repository->meetingPipeline(pipeline).has_value());
    EXPECT_FALSE(c.processingPipelineSessions().contains(pipeline));
}

TEST_F(CoordinatorSummaryTest, ATranscriptJoinsStoredNotesAndLivePipelines) {
    auto& c = attached();
    noteOf("N", {{"session_id", "S"}, {"segment_index", 1}}, "2024-05-06T10:00:00Z");
    noteOf("M", {{"session_id", "S"}, {"segment_index", 0.0}}, "not a time");
    noteOf("other", {{"session_id", "T"}});
    const auto lineOf = [&](const std::string& note, const std::string& lane, std::int64_t start,
                            const std::string& text, std::optional<std::int64_t> speaker) {
        db->run("INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text, speaker) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {note, lane, start, start + 1000, text, speaker ? SQLValue(*speaker) : SQLValue::null()});
    };
    lineOf("N", "them", 90000, "hello", 1);
    lineOf("N", "them", 92000, "again", 1);
    lineOf("N", "me", 93000, "<|endoftext|>", std::nullopt);
    lineOf("N", "me", 94000, "hi", std::nullopt);
    lineOf("M", "me", 0, "first", std::nullopt);
    const std::string live =
        repository
            ->createMeetingPipeline(std::nullopt, "2024-05-06T12:00:00Z", "transcribing", std::nullopt,
                                    std::nullopt, nlohmann::json{{"session_id", "S"}})
            .id;
    repository->createMeetingPipeline(std::nullopt, "2024-05-06T12:00:00Z", "transcribing", std::nullopt,
                                      std::nullopt, nlohmann::json{{"session_id", " S "}});
    repository->insertTranscriptSegments(
        live, {nlohmann::json{{"lane", "them"}, {"start_ms", 0}, {"end_ms", 500}, {"text", "live words"}}});
    const auto entries = await<std::vector<app::MeetingTranscriptEntry>>([&](auto r) {
                             c.loadMeetingTranscript("S", r);
                         }).value();
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.id + ":" + entry.text);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"M-0:first", "N-0:hello again", "N-2:hi",
                                             "live-" + live + "-0:live words"}));
    using namespace std::chrono;
    EXPECT_EQ(entries[1].timestamp, sys_days{year{2024} / 5 / 6} + hours{10} + minutes{1} + seconds{30});
    EXPECT_EQ(entries[0].timestamp, wallClock->now()); // an unreadable start time falls back to now
}

} // namespace
} // namespace kelvor::testing
