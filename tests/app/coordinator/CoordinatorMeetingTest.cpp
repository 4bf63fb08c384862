#include "CoordinatorFixture.h"
#include "meetings/capture/MeetingCaptureError.h"
#include "notes/model/NoteMarkdown.h"

#include <set>

namespace kelvor::testing {
namespace {

using app::MeetingRecordingState;
using app::Outcome;
using State = MeetingRecordingState;

class CoordinatorMeetingTest : public CoordinatorFixture {
protected:
    // Every value of meetingRecording in order of publication.
    std::vector<State> watchRecording(app::BackendCoordinator& c) {
        QObject::connect(&c, &app::BackendCoordinator::meetingRecordingChanged,
                         [this, &c] { recordings.push_back(c.meetingRecording()); });
        return recordings;
    }

    Outcome<> start(const std::optional<std::string>& sourceApp = std::nullopt) {
        return await<>([&](auto r) { coordinator->startMeetingRecording(sourceApp, r); });
    }
    Outcome<> pause(const std::optional<std::string>& notes = std::nullopt) {
        return await<>([&](auto r) { coordinator->pauseMeetingRecording(notes, r); });
    }
    Outcome<> resume() {
        return await<>([&](auto r) { coordinator->resumeMeetingRecording(r); });
    }
    MeetingPipeline pipeline() {
        return *repository->meetingPipeline(*coordinator->activeMeetingPipelineID());
    }

    std::vector<State> recordings;
};

TEST_F(CoordinatorMeetingTest, AStartRecordsWithTheSessionsMetadata) {
    auto& c = attached();
    watchRecording(c);
    ASSERT_TRUE(start().ok());
    EXPECT_EQ(recordings, (std::vector<State>{State::starting, State::recording}));
    ASSERT_TRUE(c.meetingSessionID().has_value());
    EXPECT_TRUE(Uuid::parse(*c.meetingSessionID()).has_value());
    EXPECT_EQ(*c.meetingSessionID(), Uuid::parse(*c.meetingSessionID())->upperText());
    EXPECT_EQ(pipeline().metadata,
              (nlohmann::json{{"session_id", *c.meetingSessionID()}, {"segment_index", 0}}));
    EXPECT_EQ(pipeline().status, "recording");
    EXPECT_EQ(c.meetingStartedAt(), wallClock->now());
    EXPECT_EQ(c.processingPipelineSessions().at(*c.activeMeetingPipelineID()), *c.meetingSessionID());
    EXPECT_TRUE(devices->microphoneRunning());
    EXPECT_TRUE(liveNotes->visible); // the user is elsewhere: the widget shows
    // A second start while recording changes nothing.
    const auto sessionID = c.meetingSessionID();
    ASSERT_TRUE(start("Zoom").ok());
    EXPECT_EQ(c.meetingSessionID(), sessionID);
    EXPECT_EQ(capturesMade.load(), 1);
    c.resetLiveMeetingState();
    settle();
    EXPECT_FALSE(devices->microphoneRunning()); // the reset stops the capture it still held
}

TEST_F(CoordinatorMeetingTest, EveryPipelineIsListedInOneListNewestFirstFailedOnesToo) {
    auto& c = attached();
    const std::vector<std::pair<std::string, std::string>> made{{"recording", "2024-05-06T09:00:00Z"},
                                                                {"failed", "2024-05-06T10:00:00Z"},
                                                                {"summarizing", "2024-05-06T08:00:00Z"},
                                                                {"stopped", "2024-05-06T11:00:00Z"},
                                                                {"transcribing", "2024-05-06T07:00:00Z"}};
    for (const auto& [status, startedAt] : made) {
        repository->createMeetingPipeline(status, startedAt, status);
    }
    const auto statuses = [&](std::int64_t limit) {
        const auto listed =
            await<std::vector<MeetingPipeline>>([&](auto r) { c.listMeetingPipelines(limit, std::move(r)); });
        std::vector<std::string> out;
        for (const MeetingPipeline& pipeline : listed.value()) {
            out.push_back(pipeline.status);
        }
        return out;
    };
    EXPECT_EQ(statuses(200),
              (std::vector<std::string>{"stopped", "failed", "recording", "summarizing", "transcribing"}));
    // The limit holds for the whole list, not for each status.
    EXPECT_EQ(statuses(2), (std::vector<std::string>{"stopped", "failed"}));
}

TEST_F(CoordinatorMeetingTest, ALaneLostMidMeetingIsShownOnTheMeeting) {
    struct Case {
        std::string lane;
        std::function<bool()> end;
        std::string shown;
        std::function<bool()> otherRuns;
    };
    const AudioDeviceError serverGone(AudioDeviceError::Case::failed, 6, "server gone");
    const AudioDeviceError inputGone(AudioDeviceError::Case::noDevice, 5, "no input left");
    const std::vector<Case> cases{
        {"system audio", [&] { return devices->endSystemAudio(serverGone); },
         "system audio capture failed (status 6)", [&] { return devices->microphoneRunning(); }},
        {"microphone", [&] { return devices->endMicrophone(inputGone); },
         "microphone capture failed (status 5)", [&] { return devices->systemAudioRunning(); }},
    };
    auto& c = attached();
    for (const Case& lost : cases) {
        ASSERT_TRUE(start().ok()) << lost.lane;
        ASSERT_TRUE(lost.end()) << lost.lane;
        EXPECT_TRUE(waitUntil([&] { return c.meetingRecordingError().has_value(); })) << lost.lane;
        EXPECT_EQ(c.meetingRecordingError(), lost.shown);
        EXPECT_EQ(c.meetingRecording(), State::recording) << lost.lane << ": the other lane records on";
        EXPECT_TRUE(lost.otherRuns()) << lost.lane;
        c.resetLiveMeetingState();
        settle();
    }
}

TEST_F(CoordinatorMeetingTest, BothLanesLostStopTheRecordingKeepWhatItHasAndShowBothErrors) {
    const AudioDeviceError serverGone(AudioDeviceError::Case::failed, 6, "server gone");
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    watchRecording(c);
    c.setLiveNotes({NoteBlock::make(NoteBlockKind::text, "before the outage")});
    const std::string id = *c.activeMeetingPipelineID();
    ASSERT_TRUE(devices->feedMicrophone(24000));
    ASSERT_TRUE(devices->feedSystemAudio(24000));
    ASSERT_TRUE(devices->endSystemAudio(serverGone));
    ASSERT_TRUE(waitUntil([&] { return c.meetingRecordingError().has_value(); }));
    EXPECT_EQ(c.meetingRecording(), State::recording); // the microphone records on
    ASSERT_TRUE(devices->endMicrophone(serverGone));
    // Nothing is captured any more: the recording stops as a pause stops it.
    ASSERT_TRUE(waitUntil([&] { return c.meetingRecording() == State::paused; }));
    settle();
    EXPECT_EQ(recordings, (std::vector<State>{State::stopping, State::paused}));
    EXPECT_EQ(c.meetingRecordingError(),
              "system audio capture failed (status 6)\nmicrophone capture failed (status 6)");
    EXPECT_FALSE(c.holdsCaptureSession());
    // What it recorded is queued for transcription with the notes; the meeting
    // stays open, to be resumed or ended.
    std::set<std::string> lanes;
    for (const Row& row : db->query("SELECT lane FROM meeting_audio_chunks WHERE pipeline_id = ?", {id})) {
        lanes.insert(row.string("lane").value_or(""));
    }
    EXPECT_EQ(lanes, (std::set<std::string>{"me", "them"}));
    EXPECT_EQ(pipeline().metadata.at("notes_md"), "before the outage");
    EXPECT_EQ(pipeline().status, "recording");
    EXPECT_TRUE(c.meetingSessionID().has_value());
    // A resume that records again clears them.
    ASSERT_TRUE(resume().ok());
    EXPECT_EQ(c.meetingRecording(), State::recording);
    EXPECT_FALSE(c.meetingRecordingError().has_value());
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, LanesLostWhileTheCaptureStartsStopItOnceStarted) {
    const AudioDeviceError serverGone(AudioDeviceError::Case::failed, 6, "server gone");
    devices->onMicrophoneStarted([&] { devices->endMicrophone(serverGone); });
    devices->onSystemAudioStarted([&] { devices->endSystemAudio(serverGone); });
    auto& c = attached();
    watchRecording(c);
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(waitUntil([&] { return c.meetingRecording() == State::paused; }));
    settle();
    EXPECT_EQ(recordings,
              (std::vector<State>{State::starting, State::recording, State::stopping, State::paused}));
    EXPECT_EQ(c.meetingRecordingError(),
              "microphone capture failed (status 6)\nsystem audio capture failed (status 6)");
    devices->onMicrophoneStarted({});
    devices->onSystemAudioStarted({});
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, ASourceApplicationIsStored) {
    auto& c = attached();
    ASSERT_TRUE(start("Zoom").ok());
    EXPECT_EQ(pipeline().metadata.at("source_app"), "Zoom");
    EXPECT_EQ(c.meetingSourceApp(), "Zoom");
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, TwoStartsAtOnceMakeOneCapture) {
    auto& c = attached();
    std::optional<Outcome<>> first;
    std::optional<Outcome<>> second;
    c.startMeetingRecording(std::nullopt, [&](Outcome<> o) { first.emplace(std::move(o)); });
    c.startMeetingRecording(std::nullopt, [&](Outcome<> o) { second.emplace(std::move(o)); });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_TRUE(first->ok() && second->ok());
    EXPECT_EQ(capturesMade.load(), 1);
    EXPECT_EQ(repository->listMeetingPipelines(10).size(), 1U);
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, AStartFailingOnTheMicrophoneWithdrawsTheMeeting) {
    auto& c = attached();
    watchRecording(c);
    devices->failMicrophoneStart(AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "x"));
    const auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_THROW(std::rethrow_exception(started.error()), MeetingCaptureError);
    EXPECT_EQ(recordings, (std::vector<State>{State::starting, State::idle}));
    EXPECT_FALSE(c.meetingSessionID().has_value());
    EXPECT_FALSE(c.meetingStartedAt().has_value());
    EXPECT_FALSE(c.activeMeetingPipelineID().has_value());
    EXPECT_TRUE(c.processingPipelineSessions().empty());
    EXPECT_TRUE(repository->listMeetingPipelines(10).empty());
    EXPECT_EQ(c.meetingRecordingError(),
              std::string(MeetingCaptureError::microphonePermissionDenied().what()));
    EXPECT_FALSE(liveNotes->visible);
}

TEST_F(CoordinatorMeetingTest, PauseStoresNotesAndResumeContinuesTheTimeline) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    watchRecording(c);
    EXPECT_TRUE(pause("# explicit").ok());
    EXPECT_EQ(recordings, (std::vector<State>{State::stopping, State::paused}));
    EXPECT_EQ(pipeline().metadata.at("notes_md"), "# explicit");
    EXPECT_FALSE(c.holdsCaptureSession());
    EXPECT_FALSE(devices->microphoneRunning());
    // Pausing again changes nothing.
    EXPECT_TRUE(pause().ok());
    EXPECT_EQ(recordings.size(), 2U);

    const std::string id = *c.activeMeetingPipelineID();
    repository->addAudioChunk(id, "them", 60000, 90000, (files.path() / "c.wav").string(), "pending");
    db->run("UPDATE meeting_pipeline SET rolling_summary = '  so far  ' WHERE id = ?", {id});
    // The summary refresh happens at a pause; set a known one first.
    c.receiveLiveSummary(id, "so far");
    EXPECT_TRUE(resume().ok());
    EXPECT_EQ(c.meetingRecording(), State::recording);
    EXPECT_EQ(capturesMade.load(), 2);
    EXPECT_EQ(c.liveSummary(), "so far");
    EXPECT_TRUE(devices->microphoneRunning());
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, AResumeStartsAtTheLastRecordedEnd) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(pause().ok());
    repository->addAudioChunk(*c.activeMeetingPipelineID(), "me", 60000, 90000,
                              (files.path() / "c.wav").string(), "pending");
    ASSERT_TRUE(resume().ok());
    {
        const std::lock_guard lock(offsetsMutex);
        EXPECT_EQ(captureOffsets, (std::vector<std::int64_t>{0, 90000}));
    }
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, AFailedResumeStaysPausedAndShowsTheError) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(pause().ok());
    devices->failMicrophoneStart(AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "x"));
    const auto resumed = resume();
    EXPECT_FALSE(resumed.ok());
    EXPECT_EQ(c.meetingRecording(), State::paused);
    EXPECT_EQ(c.meetingRecordingError(),
              std::string(MeetingCaptureError::microphonePermissionDenied().what()));
    EXPECT_FALSE(c.holdsCaptureSession());
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorMeetingTest, EndingPausesThenStopsThePipelineWithTheLiveNotes) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    c.setLiveNotes({NoteBlock::make(NoteBlockKind::text, "remember this")});
    watchRecording(c);
    const std::string id = *c.activeMeetingPipelineID();
    awaitDone([&](auto done) { c.endMeeting(done); });
    EXPECT_TRUE(c.meetingFinalizing());
    EXPECT_EQ(recordings, (std::vector<State>{State::stopping, State::paused}));
    const auto stored = *repository->meetingPipeline(id);
    EXPECT_EQ(stored.metadata.at("notes_md"), "remember this");
    EXPECT_NE(stored.status, "recording");
    EXPECT_FALSE(devices->microphoneRunning());
    EXPECT_FALSE(liveNotes->visible);
    // The live state stays until the finalisation result.
    EXPECT_TRUE(c.meetingSessionID().has_value());
    // A second end does nothing.
    awaitDone([&](auto done) { c.endMeeting(done); });
    EXPECT_EQ(recordings.size(), 2U);
}

TEST_F(CoordinatorMeetingTest, EndingWithoutAPipelineResets) {
    auto& c = attached();
    c.setMeetingTitle("x");
    awaitDone([&](auto done) { c.endMeeting(done); });
    EXPECT_EQ(c.meetingTitle(), "");
    EXPECT_FALSE(c.meetingFinalizing());
}

TEST_F(CoordinatorMeetingTest, EndingDuringAResumeWaitsForItAndStopsTheCapture) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(pause().ok());
    std::optional<Outcome<>> resumed;
    bool ended = false;
    c.resumeMeetingRecording([&](Outcome<> o) { resumed.emplace(std::move(o)); });
    c.endMeeting([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended && resumed; }));
    EXPECT_TRUE(resumed->ok());
    EXPECT_TRUE(c.meetingFinalizing());
    EXPECT_EQ(c.meetingRecording(), State::paused);
    EXPECT_FALSE(c.holdsCaptureSession());
    EXPECT_FALSE(devices->microphoneRunning());
}

TEST_F(CoordinatorMeetingTest, EndingDuringTheFirstStartEndsWhatItStarted) {
    auto& c = attached();
    std::optional<Outcome<>> started;
    bool ended = false;
    c.startMeetingRecording(std::nullopt, [&](Outcome<> o) { started.emplace(std::move(o)); });
    c.endMeeting([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended && started; }));
    EXPECT_TRUE(c.meetingFinalizing());
    EXPECT_FALSE(devices->microphoneRunning());
    EXPECT_NE(repository->meetingPipeline(*c.activeMeetingPipelineID())->status, "recording");
}

TEST_F(CoordinatorMeetingTest, TheResetLeavesOneEmptyBlockAndTheTranscriptionError) {
    auto& c = attached();
    ASSERT_TRUE(start().ok());
    const auto before = c.liveNotes();
    std::vector<std::string> summaries;
    c.setOnLiveSummaryChanged([&](const std::string& text) { summaries.push_back(text); });
    c.resetLiveMeetingState();
    settle();
    ASSERT_EQ(c.liveNotes().size(), 1U);
    EXPECT_EQ(c.liveNotes()[0].kind, NoteBlockKind::text);
    EXPECT_EQ(c.liveNotes()[0].text, "");
    EXPECT_NE(c.liveNotes()[0].id, before[0].id);
    EXPECT_EQ(summaries, (std::vector<std::string>{""}));
    EXPECT_EQ(c.meetingRecording(), State::idle);
    EXPECT_FALSE(c.meetingSessionID().has_value());
    EXPECT_FALSE(c.isLiveWorkspaceVisible());
}

} // namespace
} // namespace kelvor::testing
