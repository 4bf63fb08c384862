#pragma once

#include "bootstrap/KelvorBootstrap.h"
#include "coordinator/BackendCoordinator.h"
#include "shell/BackendLifecycle.h"
#include "shell/OneShotTimer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelvor::app {

class StatusBarController;

// The application-wide behaviour no view owns: starts the backend once per
// process and hands it to the coordinator, keeps the one window alive
// (closing hides it, or minimises it where the desktop has no tray to bring
// it back from), owns the tray item, releases the idle chat model 300 s
// after the application stops being active, and shuts the backend down at
// termination.
//
// Main thread only. The backend start and shutdown run on the global worker
// pool and never block the main thread; results come back by queued
// invocation and are dropped once the delegate is gone. A start still running
// at termination shuts its backend down on its worker when it ends.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds idleReleaseDelay{300};

    struct Options {
        BackendLifecycle lifecycle;
        std::unique_ptr<OneShotTimer> idleTimer;        // absent: a Qt timer
        std::function<bool()> contextCollectionEnabled; // absent: true
        std::function<void()> releaseIdleChat;          // the idle timer's effect
        std::function<void()> requestQuit;              // absent: leave the event loop
        std::function<bool()> trayAvailable;            // absent: the desktop has a tray host
    };

    // How often a window hidden into the tray checks that the tray is still there.
    static constexpr std::chrono::seconds trayCheckInterval{2};

    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Weak: the application owns the coordinator.
    void setBackendCoordinator(BackendCoordinator* coordinator);
    [[nodiscard]] BackendCoordinator* backendCoordinator() const { return coordinator_; }
    [[nodiscard]] const std::optional<KelvorBootstrap::Handle>& backendHandle() const {
        return backendHandle_;
    }
    [[nodiscard]] bool didStartBackend() const { return didStartBackend_; }

    // Starts the backend the first time it is called; later calls, and calls
    // after a failed start, do nothing.
    void startBackendIfNeeded();

    // Installs the tray item and takes charge of `window` (weakly).
    void applicationDidFinishLaunching(QWidget& window);
    // Starts the backend shutdown on a worker without waiting for it, stops
    // the idle timer and removes the tray item. Runs once.
    void applicationWillTerminate();
    void applicationDidResignActive();
    void applicationDidBecomeActive();
    // Hides the window when the desktop has a tray to show it again from,
    // else minimises it; the window stays. Always false (do not close),
    // except once termination has begun.
    [[nodiscard]] bool windowShouldClose();
    // A window hidden into the tray comes back, minimised, when the tray
    // has gone (checked every `trayCheckInterval` while it is hidden).
    void checkTrayStillThere();
    // Replaces how the tray host is found (tests on a display without one).
    void setTrayAvailable(std::function<bool()> trayAvailable);
    // Brings the window back and to the front (tray, second launch).
    void showWindow();
    // The tray's and the menu's quit: leaves the event loop; termination follows.
    void quitApp();
    // The idle timer's action.
    void evictIdleModel();

    [[nodiscard]] bool isIdleReleasePending() const { return idleTimer_->isActive(); }
    [[nodiscard]] bool isTerminating() const { return terminating_; }
    [[nodiscard]] StatusBarController& statusBar();
    [[nodiscard]] bool hasStatusBar() const { return statusBar_ != nullptr; }

signals:
    // After a start finished (handle attached or status set to error).
    void backendStartFinished();

private:
    void backendStarted(const KelvorBootstrap::Handle& handle);
    void backendFailed(const QString& description);

    BackendLifecycle lifecycle_;
    std::function<bool()> contextCollectionEnabled_;
    std::function<void()> releaseIdleChat_;
    std::function<void()> requestQuit_;
    std::function<bool()> trayAvailable_;
    QTimer trayCheck_;
    std::unique_ptr<StatusBarController> statusBar_;
    QPointer<BackendCoordinator> coordinator_;
    QPointer<QWidget> window_;
    std::optional<KelvorBootstrap::Handle> backendHandle_;
    std::unique_ptr<OneShotTimer> idleTimer_;
    bool didStartBackend_ = false;
    bool terminating_ = false;
    struct StartSlot;
    // Shared with the start's worker: a handle not yet claimed by the main
    // thread, and whether termination has begun.
    std::shared_ptr<StartSlot> startSlot_;
};

} // namespace kelvor::app
