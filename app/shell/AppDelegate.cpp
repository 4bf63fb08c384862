#include "shell/AppDelegate.h"

#include "coordinator/BackendCoordinator.h"
#include "runtime/Log.h"
#include "shell/MainThread.h"
#include "shell/StatusBarController.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <mutex>

namespace kelvor::app {

struct AppDelegate::StartSlot {
    std::mutex mutex;
    bool abandoned = false;
    std::optional<KelvorBootstrap::Handle> unclaimed;
};

namespace {

void startShutdown(const std::function<void(const KelvorBootstrap::Handle&)>& shutdown,
                   KelvorBootstrap::Handle handle) {
    QThreadPool::globalInstance()->start([shutdown, handle = std::move(handle)] {
        shutdown(handle);
        Log::category("app")->info("Kelvor backend shut down");
    });
}

} // namespace

AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent),
      lifecycle_(std::move(options.lifecycle)),
      contextCollectionEnabled_(std::move(options.contextCollectionEnabled)),
      releaseIdleChat_(std::move(options.releaseIdleChat)),
      requestQuit_(std::move(options.requestQuit)),
      trayAvailable_(std::move(options.trayAvailable)),
      idleTimer_(options.idleTimer ? std::move(options.idleTimer) : std::make_unique<QtOneShotTimer>()),
      startSlot_(std::make_shared<StartSlot>()) {
    if (!requestQuit_) {
        requestQuit_ = [] { QCoreApplication::exit(0); };
    }
    if (!trayAvailable_) {
        trayAvailable_ = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    }
    trayCheck_.setInterval(trayCheckInterval);
    connect(&trayCheck_, &QTimer::timeout, this, &AppDelegate::checkTrayStillThere);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setBackendCoordinator(BackendCoordinator* coordinator) {
    coordinator_ = coordinator;
}

void AppDelegate::startBackendIfNeeded() {
    if (didStartBackend_ || terminating_) {
        return;
    }
    didStartBackend_ = true;
    const bool startCapture = contextCollectionEnabled_ ? contextCollectionEnabled_() : true;
    std::shared_ptr<AccessibilityAPI> accessibility =
        coordinator_ ? coordinator_->accessibilityAPI() : nullptr;
    const QPointer<AppDelegate> self(this);
    QThreadPool::globalInstance()->start([self, slot = startSlot_, lifecycle = lifecycle_, startCapture,
                                          accessibility = std::move(accessibility)] {
        try {
            KelvorBootstrap::Handle handle = lifecycle.start(startCapture, accessibility);
            bool handedOver = false;
            {
                const std::lock_guard lock(slot->mutex);
                if (!slot->abandoned) {
                    slot->unclaimed = std::move(handle);
                    handedOver = true;
                }
            }
            if (!handedOver) {
                // Termination began while the backend was starting.
                lifecycle.shutdown(handle);
                return;
            }
            postToMainThread([self, slot] {
                std::optional<KelvorBootstrap::Handle> claimed;
                {
                    const std::lock_guard lock(slot->mutex);
                    claimed.swap(slot->unclaimed);
                }
                if (self && claimed) {
                    self->backendStarted(*claimed);
                }
            });
        } catch (const std::exception& error) {
            Log::category("app")->error("Kelvor backend bootstrap failed");
            postToMainThread([self, description = QString::fromUtf8(error.what())] {
                if (self) {
                    self->backendFailed(description);
                }
            });
        }
    });
}

void AppDelegate::backendStarted(const KelvorBootstrap::Handle& handle) {
    backendHandle_ = handle;
    if (coordinator_) {
        coordinator_->attach(handle);
    }
    emit backendStartFinished();
}

void AppDelegate::backendFailed(const QString& description) {
    if (coordinator_) {
        coordinator_->setStatus(KelvorBootstrap::Status::error(description.toStdString()));
    }
    emit backendStartFinished();
}

StatusBarController& AppDelegate::statusBar() {
    if (!statusBar_) {
        statusBar_ = std::make_unique<StatusBarController>([this] { showWindow(); }, [this] { quitApp(); });
    }
    return *statusBar_;
}

void AppDelegate::applicationDidFinishLaunching(QWidget& window) {
    statusBar().installStatusItem();
    window_ = &window;
}

void AppDelegate::applicationWillTerminate() {
    if (terminating_) {
        return;
    }
    terminating_ = true;
    {
        const std::lock_guard lock(startSlot_->mutex);
        startSlot_->abandoned = true;
        if (startSlot_->unclaimed && !backendHandle_) {
            backendHandle_ = std::move(startSlot_->unclaimed);
        }
        startSlot_->unclaimed.reset();
    }
    if (backendHandle_) {
        KelvorBootstrap::Handle handle = std::move(*backendHandle_);
        backendHandle_.reset();
        startShutdown(lifecycle_.shutdown, std::move(handle));
    }
    idleTimer_->cancel();
    trayCheck_.stop();
    if (statusBar_) {
        statusBar_->removeStatusItem();
    }
}

void AppDelegate::applicationDidResignActive() {
    if (terminating_) {
        return;
    }
    idleTimer_->cancel();
    const QPointer<AppDelegate> self(this);
    idleTimer_->start(idleReleaseDelay, [self] {
        if (self) {
            self->evictIdleModel();
        }
    });
}

void AppDelegate::applicationDidBecomeActive() {
    idleTimer_->cancel();
}

void AppDelegate::evictIdleModel() {
    idleTimer_->cancel();
    if (coordinator_ && releaseIdleChat_) {
        releaseIdleChat_();
    }
}

bool AppDelegate::windowShouldClose() {
    if (terminating_) {
        return true;
    }
    if (!window_) {
        return false;
    }
    // Without a tray host a hidden window could only come back by starting
    // Kelvor again, while capture went on unseen: it stays in the taskbar.
    if (trayAvailable_()) {
        window_->hide();
        trayCheck_.start();
    } else {
        window_->showMinimized();
    }
    return false;
}

void AppDelegate::setTrayAvailable(std::function<bool()> trayAvailable) {
    if (trayAvailable) {
        trayAvailable_ = std::move(trayAvailable);
    }
}

void AppDelegate::checkTrayStillThere() {
    if (!window_ || !window_->isHidden() || terminating_) {
        trayCheck_.stop();
        return;
    }
    if (!trayAvailable_()) {
        trayCheck_.stop();
        window_->showMinimized();
    }
}

void AppDelegate::showWindow() {
    trayCheck_.stop();
    if (!window_) {
        return;
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppDelegate::quitApp() {
    requestQuit_();
}

} // namespace kelvor::app
