#pragma once

#include "coordinator/BackendCoordinator.h"
#include "meetings/capture/MicrophonePermission.h"
#include "meetings/capture/SystemAudioRecordingPermission.h"
#include "onboarding/OnboardingServices.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "repository/MemoryRepository.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"
#include "store/Connection.h"
#include "support/Eventually.h"
#include "support/FakeLLMBackend.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"
#include "support/WidgetProbes.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace kelvor::testing {

// A system-audio permission service whose answers the test gives: a request
// waits until the test answers it.
class FakeSystemAudioService {
public:
    int preflightAnswer = 2; // not determined
    std::atomic<int> requests{0};

    SystemAudioRecordingPermission::Functions functions() {
        return {[this] {
                    const std::lock_guard lock(mutex_);
                    return preflightAnswer;
                },
                [this](std::function<void(bool)> done) {
                    const std::lock_guard lock(mutex_);
                    ++requests;
                    pending_ = std::move(done);
                    changed_.notify_all();
                }};
    }
    void setPreflight(int answer) {
        const std::lock_guard lock(mutex_);
        preflightAnswer = answer;
    }
    // Answers the request that is waiting (waits for one to arrive).
    void answer(bool granted) {
        std::function<void(bool)> done;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return pending_ != nullptr; });
            done = std::move(pending_);
            pending_ = nullptr;
        }
        done(granted);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void(bool)> pending_;
};

// What stands behind the coordinator: nothing (screens that never reach the
// profile), a store the backend has not handed over yet (still starting), or
// a started backend whose repository is that store.
enum class ProfileBackend { none, starting, started };

// A coordinator over fakes (accessibility layer, a manual clock for its timer
// queue, private preferences), the profile's store as asked, and the audio
// permissions over a fake sound system and a fake privacy service.
struct OnboardingFixture {
    TempDirectory files;
    std::optional<TestStore> store;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);
    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<app::Preferences> preferences;
    app::ApplicationState applicationState{nullptr, false};
    app::NotificationCenter notifications;
    QThreadPool pool;
    std::unique_ptr<app::BackendCoordinator> coordinator;
    std::shared_ptr<MemoryRepository> repository;
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<ManualClock> microphoneClock = std::make_shared<ManualClock>();
    FakeSystemAudioService systemAudioService;
    std::shared_ptr<SystemAudioRecordingPermission> systemAudio;
    std::vector<app::DesktopSettingsPane> settingsOpened;
    std::unique_ptr<QWidget> window;

    // `systemAudioAvailable` false: the desktop has no such permission service.
    explicit OnboardingFixture(ProfileBackend backend = ProfileBackend::none,
                               bool systemAudioAvailable = true) {
        timers->start();
        accessibility->setTrusted(false);
        preferences = std::make_shared<app::Preferences>(files.path() / "config" / "Kelvor.ini");
        pool.setMaxThreadCount(4);
        app::BackendCoordinator::Environment env;
        env.preferences = preferences;
        env.notifications = &notifications;
        env.applicationState = &applicationState;
        env.pool = &pool;
        env.clock = clock;
        env.timers = timers;
        env.accessibility = accessibility;
        coordinator = std::make_unique<app::BackendCoordinator>(std::move(env));
        if (backend != ProfileBackend::none) {
            const std::shared_ptr<Database> db = store.emplace().open();
            Connection::migrate(*db);
            repository = std::make_shared<MemoryRepository>(db, std::make_shared<FakeLLMBackend>());
        }
        if (backend == ProfileBackend::started) {
            KelvorBootstrap::Handle handle;
            handle.repository = repository;
            coordinator->attach(handle);
        }
        systemAudio = std::make_shared<SystemAudioRecordingPermission>(
            systemAudioAvailable ? std::optional(systemAudioService.functions()) : std::nullopt);
    }

    ~OnboardingFixture() {
        window.reset();
        pool.waitForDone();
        QCoreApplication::sendPostedEvents();
        coordinator.reset();
        timers->stop();
    }

    app::OnboardingServices services() {
        return {*coordinator, std::make_shared<MicrophonePermission>(devices, microphoneClock), systemAudio,
                [this](app::DesktopSettingsPane pane) { settingsOpened.push_back(pane); }, &pool};
    }

    // Shows `content` alone in a white window of `size`.
    template <typename T> T& show(T* content, QSize size = {1000, 800}) {
        window = whitePage(size);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(window.get());
        layout->addWidget(content);
        showActive(*window);
        return *content;
    }

    // Moves the timer queue's clock on; timers fire on its thread and their
    // ticks reach the main thread through the event loop.
    void advance(Clock::Duration duration) { clock->advance(duration); }

    static void click(QWidget& widget, QPoint at = {}) {
        QTest::mouseClick(&widget, Qt::LeftButton, {}, at.isNull() ? widget.rect().center() : at);
        QCoreApplication::processEvents();
    }

    // Lets the worker pool finish and delivers what it posted to the main thread.
    void settle() {
        pool.waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void screenshot(const QString& name) const { saveScreenshot(*window, name); }

    std::string storedProfile() const { return repository->userProfile(); }
};

} // namespace kelvor::testing
