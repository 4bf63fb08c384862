#pragma once

#include "account/AccountService.h"
#include "account/update/UpdaterViewModel.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "shell/BackendLifecycle.h"
#include "shell/OneShotTimer.h"
#include "shell/ShellBackendServices.h"

#include <QObject>
#include <functional>
#include <memory>

namespace kelvor::app {

class AppDelegate;
class ContentView;
class KelvorWindow;
class NotificationCenter;

// The application: owns what lives as long as the process (the delegate, the
// backend coordinator, the account service, the backend services the shell
// calls, the chat list) and the one window with the root view. When the
// window first comes on screen it wires the delegate to the coordinator so
// that a start request (made by the root view once a session exists) starts
// the backend. Main thread only; create it after the QApplication.
class KelvorApp final : public QObject {
    Q_OBJECT

public:
    // Every absent member is the real one (or its stand-in).
    struct Dependencies {
        BackendLifecycle lifecycle;
        BackendCoordinator::Environment coordinator;
        std::unique_ptr<AccountService> auth;
        std::unique_ptr<ShellBackendServices> backendServices;
        std::unique_ptr<ChatStore> chatStore;
        std::unique_ptr<OneShotTimer> idleTimer;
        std::function<void()> requestQuit;
        NotificationCenter* notifications = nullptr;
    };

    explicit KelvorApp(Dependencies dependencies, QObject* parent = nullptr);
    ~KelvorApp() override;

    // Installs the tray item, starts warming up the chat's script engine
    // (off the main thread) and shows the window.
    void launch();

    AppDelegate& delegate() const { return *delegate_; }
    BackendCoordinator& backend() const { return *backend_; }
    AccountService& auth() const { return *auth_; }
    UpdaterViewModel& updater() const { return *updater_; }
    ShellBackendServices& backendServices() const { return *backendServices_; }
    ChatStore& chatStore() const { return *chatStore_; }
    NotificationCenter& notifications() const { return *notifications_; }
    KelvorWindow& window() const { return *window_; }
    ContentView& content() const { return *content_; }

private:
    void wireServices();

    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<BackendCoordinator> backend_;
    std::unique_ptr<AccountService> auth_;
    std::unique_ptr<UpdaterViewModel> updater_;
    std::unique_ptr<ShellBackendServices> backendServices_;
    std::unique_ptr<ChatStore> chatStore_;
    NotificationCenter* notifications_;
    ContentView* content_;
    std::unique_ptr<KelvorWindow> window_;
};

} // namespace kelvor::app
