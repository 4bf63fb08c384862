#include "shell/KelvorApp.h"

#include "account/AccountService.h"
#include "account/SupabaseAuthService.h"
#include "account/update/UpdaterViewModel.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "meetings/panels/CallPromptController.h"
#include "meetings/panels/LiveNotesController.h"
#include "platform/NotificationCenter.h"
#include "shell/AppDelegate.h"
#include "shell/ContentView.h"
#include "shell/KelvorWindow.h"
#include "shell/ShellBackendServices.h"

#include <QApplication>
#include <QPointer>

namespace kelvor::app {
namespace {

std::unique_ptr<AccountService> makeAccount() {
    return std::make_unique<SupabaseAuthService>(SupabaseAuthService::Dependencies{
        .configuration = AccountConfiguration::fromEnvironment(),
        .http = makeCurlHttpClient(),
        .secrets = platformSecretStore(),
        .opener = {},
        .now = {},
        .pool = nullptr,
        .signInTimeout = WebAuthSession::defaultTimeout,
    });
}

// The meetings screens' floating panels in place of the coordinator's stand-ins.
BackendCoordinator::Environment withFloatingPanels(BackendCoordinator::Environment environment) {
    if (!environment.callPrompt) {
        environment.callPrompt = std::make_shared<CallPromptController>();
    }
    if (!environment.liveNotesWidget) {
        environment.liveNotesWidget = std::make_shared<LiveNotesController>();
    }
    return environment;
}

} // namespace

KelvorApp::KelvorApp(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      backend_(std::make_unique<BackendCoordinator>(withFloatingPanels(std::move(dependencies.coordinator)))),
      auth_(dependencies.auth ? std::move(dependencies.auth) : makeAccount()),
      updater_(std::make_unique<UpdaterViewModel>(UpdaterViewModel::Dependencies{})),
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
        .trayAvailable = {},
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
    updater_->bind(window_->checkForUpdatesAction());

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
    // The chat's code colours and math load and warm up on their own worker
    // while the window comes up, so the first answer finds them ready.
    ChatRichText::warmUpShared();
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
