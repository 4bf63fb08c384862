#include "shell/ContentView.h"

#include "account/AccountService.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "design/ConfirmDialog.h"
#include "design/Motion.h"
#include "onboarding/OnboardingFlowView.h"
#include "platform/NotificationCenter.h"
#include "runtime/Log.h"
#include "shell/ShellBackendServices.h"
#include "shell/ShellPreferences.h"
#include "shell/gate/AuthLaunchView.h"
#include "shell/gate/LegalConsentGateView.h"
#include "shell/gate/ModelSetupView.h"
#include "shell/window/MainSplitView.h"
#include "shell/window/MainViewState.h"

namespace kelvor::app {

const QString ContentView::deleteMessage = QStringLiteral(
    "This permanently deletes the conversation and all of its messages. This can't be undone.");

QString ContentView::deleteQuestion(const std::optional<QString>& title) {
    return QStringLiteral("Delete ") +
           (title ? QStringLiteral("\u201C") + *title + QStringLiteral("\u201D")
                  : QStringLiteral("this chat")) +
           QStringLiteral("?");
}

ContentView::ContentView(Services services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      isSignedIn_(services.auth.hasSession()),
      state_(new MainViewState(this)),
      hasCompletedOnboarding_(ShellPreferences().hasCompletedOnboarding()),
      hasAcceptedLegal_(ShellPreferences().hasAcceptedCurrentLegalVersion()),
      needsModelSetup_(!services.backendServices.allModelsPresent()),
      lastStatus_(services.backend.status().which) {
    setMinimumSize(700, 500);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    services_.auth.setOnSessionChange([self = QPointer<ContentView>(this)](bool hasSession) {
        if (self && self->isSignedIn_ != hasSession) {
            self->isSignedIn_ = hasSession;
            self->rootContent();
            self->requestBackendStart();
        }
    });
    connect(&services_.backendServices, &ShellBackendServices::modelSetupChanged, this,
            &ContentView::finishModelSetup);
    connect(&services_.backend, &BackendCoordinator::statusChanged, this, &ContentView::reloadChatsWhenReady);
    connect(&services_.notifications, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == NotificationCenter::openSettings) {
            openSettings();
        } else if (name == NotificationCenter::openMeetingNotes) {
            openMeetingNotes();
        }
    });
    connect(&services_.chatStore, &ChatStore::pendingDeleteChanged, this, &ContentView::followPendingDelete);
    connect(state_, &MainViewState::changed, this, &ContentView::followMainViewState);

    services_.chatStore.attachCoordinator(services_.backend);
    rootContent();
    requestBackendStart();
    lastShowsMeetingNotesPane_ = showsMeetingNotesPane();
    services_.backendServices.setMeetingNotesPaneVisible(lastShowsMeetingNotesPane_);
    followPendingDelete();
}

ContentView::~ContentView() {
    services_.auth.setOnSessionChange(nullptr);
}

ContentView::Screen ContentView::screen() const {
    if (!isSignedIn_) {
        return Screen::signIn;
    }
    if (needsModelSetup_) {
        return Screen::modelSetup;
    }
    if (!hasCompletedOnboarding_) {
        return Screen::onboarding;
    }
    if (!hasAcceptedLegal_) {
        return Screen::legalConsent;
    }
    return Screen::main;
}

bool ContentView::isShowingChat() const {
    return state_->isShowingChat();
}

std::optional<ContentView::SidebarItem> ContentView::selectedItem() const {
    return state_->selectedItem();
}

bool ContentView::isShowingSettings() const {
    return state_->isShowingSettings();
}

bool ContentView::isProfileMenuOpen() const {
    return state_->isProfileMenuOpen();
}

bool ContentView::isContextMenuOpen() const {
    return state_->isContextMenuOpen();
}

bool ContentView::showsMeetingNotesPane() const {
    return state_->showsMeetingNotesPane();
}

void ContentView::rootContent() {
    const Screen next = screen();
    if (shown_ == next) {
        return;
    }
    shown_ = next;
    if (current_ != nullptr) {
        current_->hide();
        current_->deleteLater();
    }
    switch (next) {
    case Screen::signIn:
        current_ = new AuthLaunchView(services_.auth, this);
        break;
    case Screen::modelSetup:
        current_ = new ModelSetupView(services_.backendServices, this);
        break;
    case Screen::onboarding:
        current_ = new OnboardingFlowView(
            OnboardingServices::standard(services_.backend),
            [self = QPointer<ContentView>(this)] {
                if (self) {
                    self->hasCompletedOnboarding_ = true;
                    self->rootContent();
                }
            },
            this);
        break;
    case Screen::legalConsent:
        current_ = new LegalConsentGateView([this] { acceptLegalTerms(); }, [this] { signOut(); }, this);
        break;
    case Screen::main:
        current_ = new MainSplitView(
            {{*state_, services_.chatStore, services_.backend, services_.auth}, [this] { signOut(); }}, this);
        break;
    }
    current_->setGeometry(rect());
    current_->show();
    current_->lower();
    emit screenChanged(next);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (current_ != nullptr) {
        current_->setGeometry(rect());
    }
}

void ContentView::acceptLegalTerms() {
    const QString version = QLatin1String(ShellPreferences::currentLegalVersion);
    ShellPreferences().setAcceptedLegalVersion(version);
    hasAcceptedLegal_ = true;
    rootContent();
    if (const auto token = services_.auth.accessToken()) {
        services_.auth.recordLegalConsent(version, *token);
    }
}

void ContentView::signOut() {
    services_.auth.signOut();
}

void ContentView::requestBackendStart() {
    if (isSignedIn_) {
        services_.backend.requestBackendStart();
    }
}

void ContentView::finishModelSetup() {
    if (services_.backendServices.modelSetup().which == ModelSetupState::Case::ready && needsModelSetup_) {
        needsModelSetup_ = false;
        rootContent();
    }
}

void ContentView::reloadChatsWhenReady() {
    const auto now = services_.backend.status().which;
    const bool becameReady = now == KelvorBootstrap::Status::Case::ready && lastStatus_ != now;
    lastStatus_ = now;
    if (becameReady) {
        services_.chatStore.reload();
    }
}

void ContentView::openSettings() {
    state_->closeBottomMenus();
    state_->setShowingSettings(true);
}

void ContentView::openMeetingNotes() {
    state_->setSelectedItem(SidebarItem::meetingNotes);
    state_->setShowingChat(false);
}

void ContentView::followMainViewState() {
    const bool showingChat = state_->isShowingChat();
    if (showingChat && !lastShowingChat_) {
        services_.backendServices.warmUpChatModel();
    }
    lastShowingChat_ = showingChat;
    const bool visible = showsMeetingNotesPane();
    if (visible != lastShowsMeetingNotesPane_) {
        lastShowsMeetingNotesPane_ = visible;
        services_.backendServices.setMeetingNotesPaneVisible(visible);
    }
}

void ContentView::followPendingDelete() {
    const auto pending = services_.chatStore.pendingDeleteChatID();
    if (pending && confirmation_ == nullptr) {
        auto* dialog = new KelvorConfirmDialog(
            deleteQuestion(services_.chatStore.pendingDeleteTitle()), deleteMessage, QStringLiteral("Delete"),
            [this] { services_.chatStore.setPendingDeleteChatID(std::nullopt); },
            [this] { services_.chatStore.confirmPendingDelete(); }, this);
        confirmation_ = dialog;
        dialog->show();
        dialog->raise();
        fadePresented(*dialog, 1.0);
    } else if (!pending && confirmation_ != nullptr) {
        KelvorConfirmDialog* dialog = confirmation_;
        confirmation_ = nullptr;
        dialog->setEnabled(false);
        fadePresented(*dialog, 0.0);
    }
}

} // namespace kelvor::app
