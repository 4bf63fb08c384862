#include "meetings/pane/MeetingPaneModel.h"

#include "MeetingPaneFakes.h"
#include "MeetingSamples.h"
#include "notes/model/NoteMarkdown.h"
#include "platform/random/SecureRandom.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::MeetingRecordingState;
using app::MeetingWorkspaceTab;

MeetingNote noteOf(std::string id, std::string session, std::string summary, nlohmann::json structured = {},
                   std::int64_t segmentIndex = 0) {
    MeetingNote note = storedNote(std::move(id), "2026-03-05T10:00:00Z", "2026-03-05T10:30:00Z",
                                  {{"session_id", session}, {"segment_index", segmentIndex}},
                                  structured.is_null() ? nlohmann::json::object() : std::move(structured));
    note.summary = std::move(summary);
    return note;
}

struct PaneFixture : ::testing::Test {
    std::shared_ptr<FakePaneBackend> backend = std::make_shared<FakePaneBackend>();
    ManualPaneScheduler timers;
    std::unique_ptr<app::MeetingPaneModel> pane;

    void makePane() {
        pane = std::make_unique<app::MeetingPaneModel>(backend, timers.scheduler());
        pane->setPaneVisible(true);
        pane->handleAppear();
        backend->settle();
    }

    const app::MeetingGroup& group(const std::string& id) {
        for (const app::MeetingGroup& g : pane->store().groups()) {
            if (g.id == id) {
                return g;
            }
        }
        throw std::runtime_error("no group " + id);
    }
};

TEST_F(PaneFixture, RecordingEndingAndLandingOnTheFinalisedSummary) {
    makePane();
    pane->toggleRecording();
    EXPECT_TRUE(pane->inLiveSession()) << "the live workspace shows before the session exists";
    EXPECT_EQ(backend->calls.back(), "start");
    EXPECT_EQ(backend->liveWorkspaceVisibility.back(), true);

    backend->setRecording(MeetingRecordingState::recording);
    backend->setSession("s1");
    backend->settle();
    ASSERT_TRUE(pane->inLiveSession());
    EXPECT_EQ(backend->count("transcript s1"), 1u) << "the live transcript is fetched while shown";
    timers.fire();
    backend->settle();
    EXPECT_EQ(backend->count("transcript s1"), 2u);

    // A second record press while recording changes nothing.
    pane->toggleRecording();
    EXPECT_EQ(backend->count("start"), 1u);

    // End: the coordinator finalises; its session goes while the workspace stays.
    pane->endMeeting();
    backend->finalizing = true;
    backend->setSession(std::nullopt);
    backend->settle();
    EXPECT_TRUE(pane->inLiveSession()) << "a meeting being finalised keeps its workspace";

    // Finalisation done: the note is stored, the coordinator publishes the id.
    backend->finalizing = false;
    backend->notes = {noteOf("n1", "s1", "We agreed.")};
    backend->setFinalized("s1");
    EXPECT_TRUE(pane->inLiveSession()) << "the landing waits for the reload";
    backend->settle();
    EXPECT_FALSE(pane->inLiveSession());
    ASSERT_TRUE(pane->selectedMeeting());
    EXPECT_EQ(pane->selectedMeeting()->id, "s1");
    EXPECT_EQ(pane->finalizeLandingTab(), MeetingWorkspaceTab::summary);
    EXPECT_EQ(pane->lastTransitionMs(), app::MeetingPaneModel::landingAnimationMs);
    EXPECT_EQ(writeNoteMarkdown(pane->storedSummary()), "We agreed.");
    EXPECT_FALSE(backend->finalized);
    EXPECT_EQ(backend->count("reset"), 1u);
    EXPECT_EQ(backend->liveWorkspaceVisibility.back(), false);
}

TEST_F(PaneFixture, LeavingTheLiveWorkspaceBeforeTheLandingStillClearsAndResets) {
    backend->sessionID = "s1";
    backend->recording = MeetingRecordingState::recording;
    makePane();
    ASSERT_TRUE(pane->inLiveSession()) << "coming on screen follows a running session";
    pane->closeLiveWorkspace();
    EXPECT_FALSE(pane->inLiveSession());
    EXPECT_EQ(backend->count("pause") + backend->count("end"), 0u) << "closing keeps the recording going";
    EXPECT_EQ(backend->liveWorkspaceVisibility.back(), false);

    backend->notes = {noteOf("n1", "s1", "Done.")};
    backend->setFinalized("s1");
    backend->settle();
    EXPECT_FALSE(pane->selectedMeeting()) << "the finalised meeting is not opened";
    EXPECT_EQ(backend->count("clearFinalized"), 1u);
    EXPECT_EQ(backend->count("reset"), 1u);
}

TEST_F(PaneFixture, TheLiveWorkspaceVisibilityFollowsThePaneAndTheWorkspace) {
    struct Case {
        bool paneVisible;
        bool inLive;
        bool expected;
    };
    for (const Case c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                         Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "pane " << c.paneVisible << " live " << c.inLive);
        backend = std::make_shared<FakePaneBackend>();
        backend->sessionID = "s1";
        backend->recording = MeetingRecordingState::recording;
        pane = std::make_unique<app::MeetingPaneModel>(backend, timers.scheduler());
        pane->setPaneVisible(c.paneVisible);
        pane->handleAppear();
        if (!c.inLive) {
            pane->closeLiveWorkspace();
        }
        ASSERT_FALSE(backend->liveWorkspaceVisibility.empty());
        EXPECT_EQ(backend->liveWorkspaceVisibility.back(), c.expected);
        // Hiding the pane always turns it off; showing it again restores the rule.
        pane->setPaneVisible(false);
        EXPECT_FALSE(backend->liveWorkspaceVisibility.back());
        pane->setPaneVisible(true);
        EXPECT_EQ(backend->liveWorkspaceVisibility.back(), c.inLive);
        backend->settle();
    }
}

TEST_F(PaneFixture, DeletingCallsTheCoordinatorOnlyWithSomethingToDelete) {
    backend->notes = {noteOf("n1", "s1", ""), noteOf("n2", "s2", "")};
    backend->pipelines = {
        storedPipeline("p1", "transcribing", "2026-03-05T11:00:00Z", {{"session_id", "s1"}})};
    makePane();

    pane->setSelectedSessionIDs({"gone"});
    pane->deleteSelectedMeetings();
    EXPECT_EQ(backend->count("delete"), 0u) << "a selection without notes or pipelines calls nothing";
    EXPECT_EQ(pane->selectedSessionIDs(), std::set<std::string>{"gone"});

    pane->setSelectedSessionIDs({"s1", "s2"});
    pane->deleteSelectedMeetings();
    ASSERT_EQ(backend->count("delete"), 1u);
    // Groups in list order: s1 (processing) before s2 (ready).
    EXPECT_EQ(backend->calls.back(), "delete n1,n2 / p1");
    backend->settle();
    EXPECT_TRUE(pane->selectedSessionIDs().empty());
}

TEST_F(PaneFixture, TheStoreReloadsEveryThreeSecondsOnlyWhileSomethingIsActive) {
    backend->notes = {noteOf("n1", "s1", "")};
    makePane();
    const std::size_t loads = pane->store().groups().size();
    ASSERT_EQ(loads, 1u);
    ASSERT_EQ(timers.waiting.size(), 1u);
    timers.fire();
    EXPECT_TRUE(backend->pending.empty()) << "nothing live or processing: no reload";
    ASSERT_EQ(timers.waiting.size(), 1u) << "the loop goes on waiting";

    backend->pipelines = {storedPipeline("p1", "summarizing", "2026-03-05T11:00:00Z")};
    backend->calls.clear();
    emit backend->meetingSessionUpdated();
    backend->settle();
    timers.fire();
    EXPECT_EQ(backend->labels(), std::vector<std::string>{"notes"}) << "a processing group is followed";
    backend->settle();

    // The backend stops being ready: the loop ends.
    backend->setReady(false);
    timers.fire();
    EXPECT_TRUE(timers.waiting.empty());
}

TEST_F(PaneFixture, WhileTheBackendIsNotReadyNothingLoads) {
    backend->ready = false;
    makePane();
    emit backend->meetingSessionUpdated();
    backend->settle();
    EXPECT_FALSE(pane->store().hasLoaded());
    // Starting from the list anyway shows the live workspace without a session; back returns.
    pane->toggleRecording();
    EXPECT_TRUE(pane->inLiveSession());
    pane->closeLiveWorkspace();
    EXPECT_FALSE(pane->inLiveSession());
}

TEST_F(PaneFixture, OpeningAStoredMeetingLoadsItsEditsAndTranscript) {
    backend->notes = {noteOf("n1", "s1", "Summary one.",
                             {{"people", {"Ann", "Bob"}},
                              {"decisions", {"Ship"}},
                              {"action_items", {{{"task", "Write"}, {"owner", "Ann"}, {"done", false}}}}})};
    backend->transcripts["s1"] = {{"t-0", true, "Hello", at("2026-03-05T10:00:00Z"), std::nullopt}};
    makePane();
    pane->openGroup(group("s1"));
    ASSERT_TRUE(pane->selectedMeeting());
    EXPECT_EQ(pane->finalizeLandingTab(), MeetingWorkspaceTab::notes);
    EXPECT_EQ(writeNoteMarkdown(pane->storedSummary()), "Summary one.");
    ASSERT_EQ(pane->storedParticipants().size(), 2u);
    EXPECT_EQ(pane->storedParticipants()[1].text, "Bob");
    ASSERT_EQ(pane->storedActions().size(), 1u);
    EXPECT_EQ(pane->storedActions()[0].owner, "Ann");
    backend->settle();
    EXPECT_EQ(pane->storedTranscript().size(), 1u);

    // A tab switch with no edit saves nothing.
    backend->calls.clear();
    pane->autosaveStoredMeeting();
    backend->settle();
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(PaneFixture, AutosaveWritesOnlyWhatChangedInOrderThenMovesTheBaseline) {
    backend->notes = {noteOf("n1", "s1", "Old."), noteOf("n2", "s1", "", {}, 1)};
    makePane();
    pane->openGroup(group("s1"));
    backend->settle();
    backend->calls.clear();

    pane->setStoredNotes(parseNoteMarkdown("My notes"));
    std::vector<app::EditableText> people = pane->storedParticipants();
    people.push_back({randomUuid(), "  Cleo "});
    pane->setStoredParticipants(people);
    pane->autosaveStoredMeeting();
    ASSERT_EQ(backend->labels(), std::vector<std::string>{"saveNotes n1,n2 My notes"});
    backend->complete("saveNotes");
    ASSERT_EQ(backend->labels(), std::vector<std::string>{"structured n1 d= p=Cleo a=[]"})
        << "the summary did not change; the first note takes the lists";
    backend->complete("structured n1");
    ASSERT_EQ(backend->labels(), std::vector<std::string>{"structured n2 d= p= a=[]"});
    backend->notes[0].metadata["notes_md"] = "My notes";
    backend->notes[0].structured = {{"people", {"Cleo"}}};
    backend->complete("structured n2");
    EXPECT_EQ(backend->calls.back(), "reembed n1,n2");
    backend->settle();
    ASSERT_TRUE(pane->storedBaseline());
    EXPECT_EQ(pane->storedBaseline()->participants(), std::vector<std::string>{"Cleo"});
    backend->calls.clear();
    pane->autosaveStoredMeeting();
    EXPECT_TRUE(backend->calls.empty()) << "a second save right after finds nothing new";
}

TEST_F(PaneFixture, WithoutAMemoryServiceTheStructuredFieldsWaitButTheReloadRuns) {
    backend->notes = {noteOf("n1", "s1", "")};
    makePane();
    pane->openGroup(group("s1"));
    backend->settle();
    backend->memoryService = false;
    backend->calls.clear();
    pane->setStoredDecisions({{randomUuid(), "Decide"}});
    pane->autosaveStoredMeeting();
    backend->settle();
    EXPECT_EQ(backend->count("structured"), 0u);
    EXPECT_EQ(backend->count("reembed"), 0u);
    EXPECT_TRUE(pane->storedBaseline()->keyDecisions().empty()) << "the next save tries again";
}

TEST_F(PaneFixture, LateWorkForAClosedMeetingNeverReachesTheNextOne) {
    backend->notes = {noteOf("a1", "A", "Alpha."), noteOf("b1", "B", "Beta.")};
    backend->transcripts["A"] = {{"a-0", true, "from A", at("2026-03-05T10:00:00Z"), std::nullopt}};
    makePane();

    pane->openGroup(group("A"));
    QCoreApplication::processEvents(); // A's transcript load is asked for, not answered
    pane->commitStoredTitle(group("A"), "Alpha title");
    pane->setStoredNotes(parseNoteMarkdown("A's notes"));
    pane->closeStoredMeeting();
    QCoreApplication::processEvents(); // the closing autosave starts: A's notes go out
    ASSERT_EQ(backend->count("saveNotes a1 A's notes"), 1u);

    pane->openGroup(group("B"));
    const app::MeetingGroup b = *pane->selectedMeeting();
    pane->setStoredNotes(parseNoteMarkdown("B's notes"));

    // Now A's transcript, title commit and autosave all finish, with their reloads.
    backend->complete("transcript A");
    backend->complete("rename A");
    backend->complete("saveNotes a1");
    backend->settle();

    ASSERT_TRUE(pane->selectedMeeting());
    EXPECT_EQ(pane->selectedMeeting()->id, "B");
    EXPECT_EQ(pane->storedBaseline()->id, "B");
    EXPECT_TRUE(pane->storedTranscript().empty()) << "A's transcript is not shown for B";
    EXPECT_EQ(writeNoteMarkdown(pane->storedNotes()), "B's notes");

    backend->calls.clear();
    pane->autosaveStoredMeeting();
    backend->settle();
    EXPECT_EQ(backend->count("saveNotes b1 B's notes"), 1u);
    EXPECT_EQ(backend->count("saveNotes a1"), 0u) << "B's edits never go into A's notes";
}

TEST_F(PaneFixture, AReloadFollowsTheSummaryButKeepsAnUnsavedEdit) {
    backend->pipelines = {
        storedPipeline("p1", "summarizing", "2026-03-05T11:00:00Z", {{"session_id", "s1"}})};
    backend->pipelines[0].rollingSummary = "First part.";
    makePane();
    pane->openGroup(group("s1"));
    backend->settle();
    EXPECT_EQ(writeNoteMarkdown(pane->storedSummary()), "First part.");

    backend->pipelines[0].rollingSummary = "First part. Second part.";
    emit backend->meetingSessionUpdated();
    backend->settle();
    EXPECT_EQ(writeNoteMarkdown(pane->storedSummary()), "First part. Second part.");

    pane->setStoredSummary(parseNoteMarkdown("My own summary"));
    backend->pipelines[0].rollingSummary = "First part. Second part. Third.";
    emit backend->meetingSessionUpdated();
    backend->settle();
    EXPECT_EQ(writeNoteMarkdown(pane->storedSummary()), "My own summary");
}

TEST(StoredMeetingAutosavePlan, ComparesTrimmedTextsAndCleanedLists) {
    app::MeetingGroup baseline = readyMeeting("s1", "2026-03-05T10:00:00Z", "T");
    baseline.segments[0].notesMarkdown = "Line one";
    baseline.segments[0].summary = "Sum";
    baseline.segments[0].participants = {"Ann"};
    baseline.segments[0].actionItems = {{"s1-action-0", "Task", "Bo", false}};
    app::MeetingNoteItem second = segment("s1b", "2026-03-05T11:00:00Z", 1);
    app::MeetingNoteItem third = segment("s1c", "2026-03-05T12:00:00Z", 2);
    baseline.segments.push_back(second);
    baseline.segments.push_back(third);

    const auto edits = [&] {
        app::StoredMeetingEdits e;
        e.notes = parseNoteMarkdown("Line one");
        e.summary = parseNoteMarkdown("Sum");
        e.participants = {{randomUuid(), "Ann"}};
        e.actions = {{randomUuid(), "Task", "Bo", false}};
        return e;
    };
    struct Case {
        const char* name;
        std::function<void(app::StoredMeetingEdits&)> edit;
        bool notes;
        bool summary;
        bool structure;
    };
    const std::vector<Case> cases = {
        {"untouched", [](auto&) {}, false, false, false},
        {"blank lines around the notes", [](auto& e) { e.notes = parseNoteMarkdown("\n\nLine one\n\n"); },
         false, false, false},
        {"spaces around the summary", [](auto& e) { e.summary = parseNoteMarkdown("  Sum  "); }, false, false,
         false},
        {"a changed note", [](auto& e) { e.notes = parseNoteMarkdown("Line two"); }, true, false, false},
        {"a padded participant", [](auto& e) { e.participants[0].text = " Ann "; }, false, false, false},
        {"a blank participant added",
         [](auto& e) {
             e.participants.push_back({randomUuid(), "  "});
         },
         false, false, false},
        {"an emptied task with an owner", [](auto& e) { e.actions[0].task = "  "; }, false, false, true},
        {"a done flag", [](auto& e) { e.actions[0].done = true; }, false, false, true},
        {"a changed owner", [](auto& e) { e.actions[0].owner = "Cy"; }, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::StoredMeetingEdits e = edits();
        c.edit(e);
        const app::StoredMeetingAutosavePlan plan = app::planStoredMeetingAutosave(baseline, e);
        EXPECT_EQ(plan.noteIDs, (std::vector<std::string>{"s1", "s1b", "s1c"}));
        EXPECT_EQ(plan.notesMarkdown.has_value(), c.notes);
        EXPECT_EQ(plan.summaryMarkdown.has_value(), c.summary);
        EXPECT_EQ(plan.structure.has_value(), c.structure);
    }

    app::StoredMeetingEdits e = edits();
    e.actions[0].task = "";
    e.actions.push_back({randomUuid(), " New ", " Di ", true});
    const auto plan = app::planStoredMeetingAutosave(baseline, e);
    ASSERT_TRUE(plan.structure);
    EXPECT_EQ(nlohmann::json(plan.structure->actionItems).dump(),
              R"([{"done":true,"owner":"Di","task":"New"}])");
}

} // namespace
} // namespace kelvor::testing
