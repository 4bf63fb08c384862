#pragma once

#include "bootstrap/KelvorBootstrap.h"
#include "shell/design/ConfirmDialog.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

namespace kelvor::app {

class AccountService;
class BackendCoordinator;
class NotificationCenter;
class RootChatStore;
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
    enum class SidebarItem { meetingNotes };

    struct Services {
        AccountService& auth;
        BackendCoordinator& backend;
        ShellBackendServices& backendServices;
        RootChatStore& chatStore;
        NotificationCenter& notifications;
    };

    explicit ContentView(Services services, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] Screen screen() const;
    [[nodiscard]] QWidget* screenWidget() const { return current_; }
    [[nodiscard]] KelvorConfirmDialog* deleteConfirmation() const { return confirmation_; }

    [[nodiscard]] bool isSignedIn() const { return isSignedIn_; }
    [[nodiscard]] bool isShowingChat() const { return isShowingChat_; }
    [[nodiscard]] std::optional<SidebarItem> selectedItem() const { return selectedItem_; }
    [[nodiscard]] bool isShowingSettings() const { return isShowingSettings_; }
    [[nodiscard]] bool isProfileMenuOpen() const { return isProfileMenuOpen_; }
    [[nodiscard]] bool isContextMenuOpen() const { return isContextMenuOpen_; }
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
    void refreshMainView();
    void requestBackendStart();
    void finishModelSetup();
    void reloadChatsWhenReady();
    void openSettings();
    void openMeetingNotes();
    void setShowingChat(bool showing);
    void syncMeetingsPaneVisibility();
    void followPendingDelete();

    Services services_;
    bool isSignedIn_;
    std::optional<SidebarItem> selectedItem_ = SidebarItem::meetingNotes;
    bool isShowingChat_ = true;
    bool isShowingSettings_ = false;
    bool isProfileMenuOpen_ = false;
    bool isContextMenuOpen_ = false;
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
