#include "CoordinatorFixture.h"
#include "meetings/MeetingProcessingFixture.h"
#include "meetings/diarization/DiarizationTracks.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"

namespace kelvor::testing {
namespace {

class CoordinatorTranscriptionTest : public CoordinatorFixture {};

TEST_F(CoordinatorTranscriptionTest, ATranscriptionFailureIsShownAndClearedByTheNextStart) {
    auto speech = std::make_shared<ScriptedSpeechBackend>();
    speech->failWarmUps(1);
    MeetingTranscriptionRuntime::Configuration configuration;
    configuration.repository = repository;
    configuration.speechBackend = speech;
    configuration.tracks = std::make_shared<DiarizationTracks>(files.path() / "tracks");
    auto runtime = std::make_shared<MeetingTranscriptionRuntime>(std::move(configuration));
    KelvorBootstrap::Handle h = handle();
    h.transcriptionRuntime = runtime;
    make().attach(h);
    settle();
    runtime->wake();
    ASSERT_TRUE(waitUntil([&] { return coordinator->meetingTranscriptionError().has_value(); }));
    EXPECT_NE(coordinator->meetingTranscriptionError()->find("speech model missing"), std::string::npos);
    ASSERT_TRUE(await<>([&](auto r) { coordinator->startMeetingRecording(std::nullopt, r); }).ok());
    EXPECT_FALSE(coordinator->meetingTranscriptionError().has_value());
    coordinator->resetLiveMeetingState();
    settle();
    runtime->stop();
}

} // namespace
} // namespace kelvor::testing
