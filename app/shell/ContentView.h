#pragma once

#include "bootstrap/KelvorBootstrap.h"
#include "design/ConfirmDialog.h"
#include "shell/sidebar/SidebarItem.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace kelvor::app {

class AccountService;
class BackendCoordinator;
class ChatStore;
class MainViewState;
class NotificationCenter;
class ShellBackendServices;

// The root view of the one window. It shows exactly one of five screens, the
// first whose condition holds: sign-in (no session), model setup (models
// missing), onboarding (not completed), legal consent (current terms not
// accepted), then the main view. It asks for the backend start as soon as a
// session exists, follows the coordinator's model setup and status, answers
// the "kelvorOpenSettings" and "kelvorOpenMeetingNotes" notifications, and
// shows the delete-chat confirmation above everything.
//
// The onboarding, legal and model flags are read once, at creation; after
// that only the screens' actions change them. Main thread only; the services
// outlive the view.
class ContentView final : public QWidget {
    Q_OBJECT

public:
    enum class Screen { signIn, modelSetup, onboarding, legalConsent, main };
    using SidebarItem = app::SidebarItem;

    struct Services {
        AccountService& auth;
        BackendCoordinator& backend;
        ShellBackendServices& backendServices;
        ChatStore& chatStore;
        NotificationCenter& notifications;
    };

    explicit ContentView(Services services, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] Screen screen() const;
    [[nodiscard]] QWidget* screenWidget() const { return current_; }
    [[nodiscard]] KelvorConfirmDialog* deleteConfirmation() const { return confirmation_; }

    [[nodiscard]] bool isSignedIn() const { return isSignedIn_; }
    // The main view's state (detail pane, menus, settings, sidebar).
    [[nodiscard]] MainViewState& mainViewState() const { return *state_; }
    [[nodiscard]] bool isShowingChat() const;
    [[nodiscard]] std::optional<SidebarItem> selectedItem() const;
    [[nodiscard]] bool isShowingSettings() const;
    [[nodiscard]] bool isProfileMenuOpen() const;
    [[nodiscard]] bool isContextMenuOpen() const;
    [[nodiscard]] bool showsMeetingNotesPane() const;

    // The actions several screens bind.
    void acceptLegalTerms();
    void signOut();

    // The delete question for a chat whose title is known or not.
    static QString deleteQuestion(const std::optional<QString>& title);
    static const QString deleteMessage;

signals:
    void screenChanged(ContentView::Screen screen);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rootContent();
    void requestBackendStart();
    void finishModelSetup();
    void reloadChatsWhenReady();
    void openSettings();
    void openMeetingNotes();
    void followMainViewState();
    void followPendingDelete();

    Services services_;
    bool isSignedIn_;
    MainViewState* state_;
    bool lastShowingChat_ = true;
    bool hasCompletedOnboarding_;
    bool hasAcceptedLegal_;
    bool needsModelSetup_;
    bool lastShowsMeetingNotesPane_ = false;
    KelvorBootstrap::Status::Case lastStatus_;

    std::optional<Screen> shown_;
    QWidget* current_ = nullptr;
    QPointer<KelvorConfirmDialog> confirmation_;
};

} // namespace kelvor::app
