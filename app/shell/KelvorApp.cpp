#include "shell/KelvorApp.h"

#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "platform/NotificationCenter.h"
#include "shell/AccountService.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/KelvorWindow.h"
#include "shell/ShellBackendServices.h"

#include <QApplication>
#include <QPointer>

namespace kelvor::app {

KelvorApp::KelvorApp(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      backend_(std::make_unique<BackendCoordinator>(std::move(dependencies.coordinator))),
      auth_(dependencies.auth ? std::move(dependencies.auth) : std::make_unique<LocalAccountService>()),
      backendServices_(dependencies.backendServices ? std::move(dependencies.backendServices)
                                                    : std::make_unique<CoordinatorShellServices>(*backend_)),
      chatStore_(dependencies.chatStore ? std::move(dependencies.chatStore) : std::make_unique<ChatStore>()),
      notifications_(dependencies.notifications != nullptr ? dependencies.notifications
                                                           : &NotificationCenter::defaultCenter()) {
    const QPointer<ShellBackendServices> services(backendServices_.get());
    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Options{
        .lifecycle = std::move(dependencies.lifecycle),
        .idleTimer = std::move(dependencies.idleTimer),
        .contextCollectionEnabled =
            [services] { return !services || services->storedContextCollectionEnabled(); },
        .releaseIdleChat =
            [services] {
                if (services) {
                    services->releaseIdleChat();
                }
            },
        .requestQuit = std::move(dependencies.requestQuit),
    });

    content_ = new ContentView({*auth_, *backend_, *backendServices_, *chatStore_, *notifications_});
    window_ = std::make_unique<KelvorWindow>(
        KelvorWindow::Commands{
            .openSettings = [this] { notifications_->post(NotificationCenter::openSettings); },
            .quit = [this] { delegate_->quitApp(); },
            .shouldClose = [this] { return delegate_->windowShouldClose(); },
        },
        content_);
    connect(window_.get(), &KelvorWindow::contentAppeared, this, &KelvorApp::wireServices);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            delegate_->applicationDidBecomeActive();
        } else {
            delegate_->applicationDidResignActive();
        }
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delegate_->applicationWillTerminate(); });
}

KelvorApp::~KelvorApp() {
    backend_->setOnRequestBackendStart(nullptr);
    window_.reset();
}

void KelvorApp::launch() {
    QApplication::setQuitOnLastWindowClosed(false);
    delegate_->applicationDidFinishLaunching(*window_);
    window_->show();
}

void KelvorApp::wireServices() {
    delegate_->setBackendCoordinator(backend_.get());
    backend_->setOnRequestBackendStart([delegate = QPointer<AppDelegate>(delegate_.get())] {
        if (delegate) {
            delegate->startBackendIfNeeded();
        }
    });
    if (const auto& handle = delegate_->backendHandle()) {
        backend_->attach(*handle);
    }
}

} // namespace kelvor::app
