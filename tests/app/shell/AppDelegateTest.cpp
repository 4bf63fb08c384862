#include "shell/AppDelegate.h"

#include "ShellFakes.h"
#include "coordinator/BackendCoordinator.h"
#include "shell/StatusBarController.h"
#include "support/Eventually.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::FakeBackend;
using testing::ManualOneShotTimer;

struct DelegateFixture {
    FakeBackend backend;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ManualOneShotTimer* timer = nullptr;
    int idleReleases = 0;
    int quits = 0;
    bool trayAvailable = true;
    BackendCoordinator coordinator{testing::quietCoordinator()};
    std::unique_ptr<AppDelegate> delegate;

    explicit DelegateFixture(bool contextCollection = true) {
        auto idleTimer = std::make_unique<ManualOneShotTimer>(clock);
        timer = idleTimer.get();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Options{
            .lifecycle = backend.lifecycle(),
            .idleTimer = std::move(idleTimer),
            .contextCollectionEnabled = [contextCollection] { return contextCollection; },
            .releaseIdleChat = [this] { ++idleReleases; },
            .requestQuit = [this] { ++quits; },
            .trayAvailable = [this] { return trayAvailable; },
        });
        delegate->setBackendCoordinator(&coordinator);
        coordinator.setOnRequestBackendStart([this] { delegate->startBackendIfNeeded(); });
    }

    bool awaitStartFinished() {
        QSignalSpy finished(delegate.get(), &AppDelegate::backendStartFinished);
        return finished.count() > 0 || finished.wait(5000);
    }
};

TEST(AppDelegate, TwoStartRequestsStartTheBackendOnceAndAttachIt) {
    DelegateFixture f(false);
    f.backend.state->hold();
    f.coordinator.requestBackendStart();
    f.coordinator.requestBackendStart();
    EXPECT_TRUE(f.delegate->didStartBackend());
    QSignalSpy finished(f.delegate.get(), &AppDelegate::backendStartFinished);
    f.backend.state->release();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(f.backend.state->starts.load(), 1);
    EXPECT_FALSE(f.backend.state->lastStartCapture.load()); // the preference was off
    EXPECT_TRUE(f.delegate->backendHandle().has_value());
    EXPECT_EQ(f.coordinator.status(), KelvorBootstrap::Status::ready());
    f.coordinator.requestBackendStart();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.backend.state->starts.load(), 1);
}

TEST(AppDelegate, AFailedStartPublishesItsTextAndIsNotRetried) {
    DelegateFixture f;
    f.backend.state->failure = "Keychain key is missing for the existing database at /x/memory_store.db";
    QSignalSpy finished(f.delegate.get(), &AppDelegate::backendStartFinished);
    f.coordinator.requestBackendStart();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(f.coordinator.status(), KelvorBootstrap::Status::error(f.backend.state->failure));
    EXPECT_FALSE(f.delegate->backendHandle().has_value());
    f.coordinator.requestBackendStart();
    f.delegate->startBackendIfNeeded();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.backend.state->starts.load(), 1);
    EXPECT_TRUE(f.backend.state->lastStartCapture.load());
}

TEST(AppDelegate, LeavingForThreeHundredSecondsReleasesTheIdleChatAndComingBackEarlierCancels) {
    DelegateFixture f;
    f.delegate->applicationDidResignActive();
    EXPECT_TRUE(f.delegate->isIdleReleasePending());
    f.timer->advance(std::chrono::seconds(299));
    EXPECT_EQ(f.idleReleases, 0);
    f.delegate->applicationDidBecomeActive();
    EXPECT_FALSE(f.delegate->isIdleReleasePending());
    f.timer->advance(std::chrono::seconds(10));
    EXPECT_EQ(f.idleReleases, 0);

    // Leaving again starts the full 300 s anew.
    f.delegate->applicationDidResignActive();
    f.timer->advance(std::chrono::seconds(299));
    EXPECT_EQ(f.idleReleases, 0);
    f.timer->advance(std::chrono::seconds(1));
    EXPECT_EQ(f.idleReleases, 1);
    EXPECT_FALSE(f.delegate->isIdleReleasePending());

    // A second resignation replaces the pending timer rather than adding one.
    f.delegate->applicationDidResignActive();
    f.timer->advance(std::chrono::seconds(200));
    f.delegate->applicationDidResignActive();
    f.timer->advance(std::chrono::seconds(200));
    EXPECT_EQ(f.idleReleases, 1);
    f.timer->advance(std::chrono::seconds(100));
    EXPECT_EQ(f.idleReleases, 2);
}

TEST(AppDelegate, WithoutACoordinatorTheIdleTimerReleasesNothing) {
    DelegateFixture f;
    f.delegate->setBackendCoordinator(nullptr);
    f.delegate->applicationDidResignActive();
    f.timer->advance(std::chrono::seconds(300));
    EXPECT_EQ(f.idleReleases, 0);
}

TEST(AppDelegate, TerminatingBeforeTheBackendStartedRemovesTheTrayItemAndStartsNoShutdown) {
    DelegateFixture f;
    QWidget window;
    f.delegate->applicationDidFinishLaunching(window);
    ASSERT_NE(f.delegate->statusBar().statusItem(), nullptr);
    f.delegate->applicationDidResignActive();
    f.delegate->applicationWillTerminate();
    EXPECT_EQ(f.delegate->statusBar().statusItem(), nullptr);
    EXPECT_FALSE(f.delegate->isIdleReleasePending());
    QThreadPool::globalInstance()->waitForDone(5000);
    EXPECT_EQ(f.backend.state->shutdowns.load(), 0);
    // A request after termination starts nothing.
    f.coordinator.requestBackendStart();
    EXPECT_EQ(f.backend.state->starts.load(), 0);
}

TEST(AppDelegate, TerminatingShutsTheStartedBackendDownOnceOffTheMainThread) {
    DelegateFixture f;
    f.coordinator.requestBackendStart();
    ASSERT_TRUE(f.awaitStartFinished());
    ASSERT_TRUE(f.delegate->backendHandle().has_value());
    f.delegate->applicationWillTerminate();
    EXPECT_FALSE(f.delegate->backendHandle().has_value());
    EXPECT_TRUE(f.backend.awaitShutdowns(1));
    EXPECT_TRUE(f.backend.state->shutdownOffMainThread.load());
    f.delegate->applicationWillTerminate();
    QThreadPool::globalInstance()->waitForDone(5000);
    EXPECT_EQ(f.backend.state->shutdowns.load(), 1);
}

TEST(AppDelegate, AStartThatEndsAfterTerminationShutsItsBackendDown) {
    DelegateFixture f;
    f.backend.state->hold();
    f.coordinator.requestBackendStart();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return f.backend.state->starts.load() == 1; }));
    f.delegate->applicationWillTerminate();
    f.backend.state->release();
    EXPECT_TRUE(f.backend.awaitShutdowns(1));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.delegate->backendHandle().has_value());
    EXPECT_NE(f.coordinator.status(), KelvorBootstrap::Status::ready());
}

TEST(AppDelegate, CloseHidesTheWindowAndShowBringsItBack) {
    DelegateFixture f;
    QWidget window;
    window.resize(300, 200);
    f.delegate->applicationDidFinishLaunching(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(f.delegate->windowShouldClose());
    EXPECT_FALSE(window.isVisible());
    f.delegate->showWindow();
    EXPECT_TRUE(window.isVisible());
    f.delegate->quitApp();
    EXPECT_EQ(f.quits, 1);
    f.delegate->applicationWillTerminate();
    EXPECT_TRUE(f.delegate->windowShouldClose());
}

TEST(AppDelegate, WithoutATrayClosingMinimisesAndAWindowHiddenIntoAGoneTrayComesBack) {
    struct Case {
        const char* what;
        bool trayAtClose;
        bool trayLater;
        bool hidden;    // after the close
        bool minimised; // after the tray check
    };
    const Case cases[] = {
        {"a tray host", true, true, true, false},
        {"no tray host", false, false, false, true},
        {"the tray host goes away while hidden", true, false, true, true},
    };
    for (const Case& c : cases) {
        DelegateFixture f;
        QWidget window;
        window.resize(300, 200);
        f.delegate->applicationDidFinishLaunching(window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << c.what;
        f.trayAvailable = c.trayAtClose;
        EXPECT_FALSE(f.delegate->windowShouldClose()) << c.what;
        EXPECT_EQ(window.isHidden(), c.hidden) << c.what;
        f.trayAvailable = c.trayLater;
        f.delegate->checkTrayStillThere();
        EXPECT_EQ(window.isMinimized(), c.minimised) << c.what;
        EXPECT_EQ(window.isHidden(), c.hidden && !c.minimised) << c.what;
    }
}

} // namespace
} // namespace kelvor::app
