#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/KelvorBootstrap.h"
#include "coordinator/BackendCoordinator.h"
#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/secrets/SecretStore.h"
#include "support/Eventually.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"

#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

template <class V>
std::optional<app::Outcome<V>> waitFor(const std::function<void(app::Reply<V>)>& operation) {
    std::optional<app::Outcome<V>> got;
    operation([&](app::Outcome<V> outcome) { got.emplace(std::move(outcome)); });
    EXPECT_TRUE(kelvor::testing::eventually([&] { return got.has_value(); }));
    return got;
}

// The backend as the application starts it, keyed from the session's keyring
// and recording from the sound server (a private daemon), on fake models.
TEST(CoordinatorRecordingIntegration, AMeetingRecordedFromTheSoundServerIsAnnouncedAndListed) {
    const TempDirectory home;
    const KeychainKey key{"app.kelvor.db_key.coordinator", "default", "Kelvor DB Key", true,
                          platformSecretStore()};
    auto backend = std::make_shared<FakeLLMBackend>();
    backend->scriptStream({"We agreed to ship on Friday."});
    LLMResponse structure;
    structure.content = R"({"title":"Sync","decisions":[]})";
    backend->setDefaultReply(structure);
    KelvorBootstrap::Options options;
    options.accessibility = std::make_shared<FakeAccessibility>();
    options.languageModelBackend = backend;
    options.speechBackend = std::make_shared<FakeSpeechBackend>(
        Speech::resolveModelID(), std::vector<std::string>{"Hello there."}, 1000);
    const KelvorBootstrap::Handle handle =
        KelvorBootstrap::start((home.path() / "memory_store.db").string(), key, false, false, options);
    handle.background->waitForTasks();

    app::NotificationCenter notifications;
    app::ApplicationState applicationState(nullptr, false);
    app::BackendCoordinator::Environment env;
    env.preferences = std::make_shared<app::Preferences>(home.path() / "Kelvor.ini");
    env.notifications = &notifications;
    env.applicationState = &applicationState;
    env.accessibility = options.accessibility;
    {
        app::BackendCoordinator coordinator(env);
        coordinator.attach(handle);
        std::optional<QVariantMap> updated;
        notifications.observe(app::NotificationCenter::meetingSessionUpdated, &coordinator,
                              [&](const QVariantMap& info) { updated = info; });

        const auto started =
            waitFor<std::monostate>([&](auto r) { coordinator.startMeetingRecording("Zoom", r); });
        ASSERT_TRUE(started && started->ok()) << (started ? app::describeError(started->error()) : "");
        const std::string pipelineID = *coordinator.activeMeetingPipelineID();
        const std::string sessionID = *coordinator.meetingSessionID();
        ASSERT_TRUE(waitFor<std::monostate>([&](auto r) {
                        coordinator.pauseMeetingRecording(std::nullopt, r);
                    })->ok());
        EXPECT_EQ(coordinator.meetingRecording(), app::MeetingRecordingState::paused);
        ASSERT_TRUE(waitFor<std::monostate>([&](auto r) { coordinator.resumeMeetingRecording(r); })->ok());
        EXPECT_EQ(coordinator.meetingRecording(), app::MeetingRecordingState::recording);
        bool ended = false;
        coordinator.endMeeting([&] { ended = true; });
        ASSERT_TRUE(kelvor::testing::eventually([&] { return ended; }));
        EXPECT_FALSE(coordinator.holdsCaptureSession());

        ASSERT_TRUE(kelvor::testing::eventually([&] { return updated.has_value(); }));
        EXPECT_EQ(updated->value("pipelineID").toString().toStdString(), pipelineID);
        EXPECT_EQ(updated->value("sessionID").toString().toStdString(), sessionID);
        const auto listed =
            waitFor<std::vector<MeetingNote>>([&](auto r) { coordinator.listMeetingNotes(200, r); });
        ASSERT_TRUE(listed && listed->ok());
        ASSERT_EQ(listed->value().size(), 1U);
        EXPECT_EQ(listed->value().front().id, pipelineID);
        EXPECT_EQ(listed->value().front().metadata.at("session_id"), sessionID);
    }
    QThreadPool::globalInstance()->waitForDone();
    KelvorBootstrap::shutdown(handle);
    key.remove();
}

} // namespace
} // namespace kelvor::testing
