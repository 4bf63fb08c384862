#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/KelvorBootstrap.h"
#include "coordinator/BackendCoordinator.h"
#include "coordinator/ModelProvisioning.h"
#include "meetings/capture/MeetingCaptureSession.h"
#include "meetings/summary/MeetingRollingSummarizer.h"
#include "meetings/transcription/MeetingTranscriptionRuntime.h"
#include "memory/MemoryService.h"
#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "platform/secrets/fake/InMemorySecretStore.h"
#include "repository/MemoryRepository.h"
#include "support/Eventually.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"

#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// The whole backend as the application starts it, on fake models, a fake
// sound system and an in-memory key store, attached to the coordinator.
class CoordinatorBootstrapTest : public ::testing::Test {
protected:
    CoordinatorBootstrapTest() {
        backend->scriptStream({"We agreed to ship on Friday."});
        LLMResponse structure;
        structure.content = R"({"title":"Sync","decisions":["Ship on Friday"]})";
        backend->setDefaultReply(structure);
        KelvorBootstrap::Options options;
        options.accessibility = accessibility;
        options.audio = devices;
        options.languageModelBackend = backend;
        options.speechBackend = speech;
        handle =
            KelvorBootstrap::start((home.path() / "memory_store.db").string(), key, false, false, options);
        handle.background->waitForTasks();

        app::BackendCoordinator::Environment env;
        env.preferences = std::make_shared<app::Preferences>(home.path() / "Kelvor.ini");
        env.notifications = &notifications;
        env.applicationState = &applicationState;
        env.accessibility = accessibility;
        env.makeCaptureSession = [this](std::shared_ptr<MemoryService> memory, const std::string& pipelineID,
                                        MeetingCaptureConfig config) {
            return std::make_shared<MeetingCaptureSession>(
                std::move(memory), pipelineID, std::move(config),
                MeetingCaptureSession::Environment{devices, nullptr, nullptr});
        };
        coordinator = std::make_unique<app::BackendCoordinator>(env);
        coordinator->attach(handle);
    }

    ~CoordinatorBootstrapTest() override {
        coordinator.reset();
        QThreadPool::globalInstance()->waitForDone();
        KelvorBootstrap::shutdown(handle);
    }

    app::Outcome<> run(const std::function<void(app::Reply<>)>& operation) {
        std::optional<app::Outcome<>> got;
        operation([&](app::Outcome<> outcome) { got.emplace(std::move(outcome)); });
        EXPECT_TRUE(kelvor::testing::eventually([&] { return got.has_value(); }));
        return got ? std::move(*got) : app::Outcome<>::failure(nullptr);
    }

    void speak() {
        EXPECT_TRUE(devices->feedMicrophone(48000));
        EXPECT_TRUE(devices->feedSystemAudio(48000));
    }

    TempDirectory home;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainKey key{"app.kelvor.db_key.coordinator", "default", "Kelvor DB Key", true, secrets};
    std::shared_ptr<FakeLLMBackend> backend = std::make_shared<FakeLLMBackend>();
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<FakeSpeechBackend> speech = std::make_shared<FakeSpeechBackend>(
        Speech::resolveModelID(), std::vector<std::string>{"Hello there."}, 1000);
    app::NotificationCenter notifications;
    app::ApplicationState applicationState{nullptr, false};
    KelvorBootstrap::Handle handle;
    std::unique_ptr<app::BackendCoordinator> coordinator;
};

TEST_F(CoordinatorBootstrapTest, ARecordedMeetingIsFinalisedAnnouncedAndListed) {
    std::optional<QVariantMap> updated;
    notifications.observe(app::NotificationCenter::meetingSessionUpdated, coordinator.get(),
                          [&](const QVariantMap& info) { updated = info; });
    ASSERT_TRUE(run([&](auto r) { coordinator->startMeetingRecording("Zoom", r); }).ok());
    const std::string pipelineID = *coordinator->activeMeetingPipelineID();
    const std::string sessionID = *coordinator->meetingSessionID();
    speak();
    ASSERT_TRUE(run([&](auto r) { coordinator->pauseMeetingRecording(std::nullopt, r); }).ok());
    EXPECT_EQ(coordinator->meetingRecording(), app::MeetingRecordingState::paused);
    ASSERT_TRUE(run([&](auto r) { coordinator->resumeMeetingRecording(r); }).ok());
    EXPECT_EQ(coordinator->meetingRecording(), app::MeetingRecordingState::recording);
    speak();
    bool ended = false;
    coordinator->endMeeting([&] { ended = true; });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return ended; }));

    ASSERT_TRUE(kelvor::testing::eventually([&] { return updated.has_value(); }));
    EXPECT_EQ(updated->value("pipelineID").toString().toStdString(), pipelineID);
    EXPECT_EQ(updated->value("sessionID").toString().toStdString(), sessionID);
    EXPECT_EQ(coordinator->finalizedLiveSessionID(), sessionID);

    std::optional<app::Outcome<std::vector<MeetingNote>>> listed;
    coordinator->listMeetingNotes(200, [&](auto outcome) { listed.emplace(std::move(outcome)); });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return listed.has_value(); }));
    ASSERT_EQ(listed->value().size(), 1U);
    const MeetingNote& note = listed->value().front();
    EXPECT_EQ(note.id, pipelineID);
    EXPECT_EQ(note.metadata.at("session_id"), sessionID);
    EXPECT_EQ(note.metadata.at("source_app"), "Zoom");

    std::optional<app::Outcome<std::vector<app::MeetingTranscriptEntry>>> transcript;
    coordinator->loadMeetingTranscript(sessionID,
                                       [&](auto outcome) { transcript.emplace(std::move(outcome)); });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return transcript.has_value(); }));
    EXPECT_FALSE(transcript->value().empty());
}

} // namespace
} // namespace kelvor::testing
