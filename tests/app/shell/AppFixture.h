#pragma once

#include "ShellFakes.h"
#include "coordinator/BackendCoordinator.h"
#include "platform/NotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/KelvorApp.h"
#include "shell/KelvorWindow.h"
#include "support/Eventually.h"

#include <QTest>

namespace kelvor::app::testing {

// The whole application with fake services: a signed-in user who has done
// everything the gate asks, unless told otherwise.
struct AppFixture {
    FakeBackend backend;
    NotificationCenter notifications;
    std::vector<QString> posted;
    int quitRequests = 0;
    std::function<void()> onQuit;
    // The test display has no tray host; the application is told it has one
    // unless a test says otherwise.
    bool trayAvailable = true;
    FakeAccount* auth = nullptr;
    FakeBackendServices* services = nullptr;
    std::unique_ptr<KelvorApp> app;

    explicit AppFixture(bool signedIn = true, std::function<void()> quit = {}) : onQuit(std::move(quit)) {
        clearPreferences();
        ShellPreferences preferences;
        preferences.setHasCompletedOnboarding(true);
        preferences.setAcceptedLegalVersion(QLatin1String(ShellPreferences::currentLegalVersion));
        auto account = std::make_unique<FakeAccount>();
        account->session = signedIn;
        auth = account.get();
        auto fakeServices = std::make_unique<FakeBackendServices>();
        services = fakeServices.get();
        QObject::connect(&notifications, &NotificationCenter::posted,
                         [this](const QString& name) { posted.push_back(name); });
        app = std::make_unique<KelvorApp>(KelvorApp::Dependencies{
            .lifecycle = backend.lifecycle(),
            .coordinator = quietCoordinator(),
            .auth = std::move(account),
            .backendServices = std::move(fakeServices),
            .chatStore = nullptr,
            .idleTimer = std::make_unique<ManualOneShotTimer>(std::make_shared<ManualClock>()),
            .requestQuit =
                [this] {
                    ++quitRequests;
                    if (onQuit) {
                        onQuit();
                    }
                },
            .notifications = &notifications,
        });
        app->delegate().setTrayAvailable([this] { return trayAvailable; });
    }

    KelvorWindow& window() const { return app->window(); }

    void launch() {
        app->launch();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
        window().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window()));
    }

    bool awaitReady() const {
        return kelvor::testing::eventually(
            [&] { return app->backend().status() == KelvorBootstrap::Status::ready(); });
    }
};

} // namespace kelvor::app::testing
