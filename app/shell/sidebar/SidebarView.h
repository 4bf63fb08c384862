#pragma once

#include "shell/sidebar/SidebarItem.h"
#include "shell/sidebar/SidebarMenus.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kelvor::app {

class AccountService;
class BackendCoordinator;
class ChatStore;
class ChatThreadRow;
class ContextPill;
class MainViewState;
class ProfilePill;
class SidebarRow;

// The left column of the main window: "New Chat", "Meeting Notes" with the
// live-meeting badge, the chat threads (open, rename in place, pin, delete
// after confirmation) and, at the bottom, the context-collection pill and
// the account pill. It owns no data: threads come from the chat store, the
// meeting and context state from the coordinator, the name from the account
// service; the detail pane and the bottom menus are the root view's state.
// Its own state is hover, the row in rename mode and the open row menu.
// Its width is set by its host. Main thread only; the services outlive it.
class SidebarView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        MainViewState& state;
        ChatStore& chatStore;
        BackendCoordinator& backend;
        AccountService& auth;
    };

    explicit SidebarView(Services services, QWidget* parent = nullptr);
    ~SidebarView() override;

    // Own view state.
    [[nodiscard]] std::optional<SidebarItem> hoveredItem() const { return hoveredItem_; }
    [[nodiscard]] const std::optional<QString>& hoveredChatID() const { return hoveredChatID_; }
    [[nodiscard]] bool isNewChatHovered() const { return isNewChatHovered_; }
    [[nodiscard]] const std::optional<QString>& renamingChatID() const { return renamingChatID_; }
    [[nodiscard]] const QString& renameText() const { return renameText_; }
    [[nodiscard]] const std::optional<QString>& menuChatID() const { return menuChatID_; }

    // Actions.
    void startNewChat();
    void showMeetingNotes();
    void openChat(const QString& id);
    void toggleRowMenu(const QString& id);
    void beginRename(const QString& id);
    void commitRename(const QString& id);
    void cancelRename();
    void togglePin(const QString& id);
    void requestDelete(const QString& id);
    void toggleContextMenu();
    void toggleProfileMenu();

    // The parts a person sees and clicks.
    [[nodiscard]] SidebarRow& newChatRow() const { return *newChat_; }
    [[nodiscard]] SidebarRow& meetingNotesRow() const { return *meetingNotes_; }
    [[nodiscard]] QWidget& chatsSection() const { return *chatsSection_; }
    [[nodiscard]] QLabel& chatsHeader() const { return *chatsHeader_; }
    [[nodiscard]] ChatThreadRow* row(const QString& id) const;
    // The rows, top to bottom.
    [[nodiscard]] std::vector<ChatThreadRow*> rows() const;
    [[nodiscard]] ChatRowOptionsMenu* rowMenu() const { return rowMenu_; }
    [[nodiscard]] ContextPill& contextPill() const { return *contextPill_; }
    [[nodiscard]] ProfilePill& profilePill() const { return *profilePill_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    void refresh();
    void refreshRows();
    void refreshRowMenu();
    void setMenuChatID(std::optional<QString> id);
    [[nodiscard]] bool isRowSelected(const QString& id) const;

    Services services_;
    std::optional<SidebarItem> hoveredItem_;
    std::optional<QString> hoveredChatID_;
    bool isNewChatHovered_ = false;
    std::optional<QString> renamingChatID_;
    QString renameText_;
    std::optional<QString> menuChatID_;

    SidebarRow* newChat_;
    SidebarRow* meetingNotes_;
    QWidget* chatsSection_;
    QLabel* chatsHeader_;
    QScrollArea* scroll_;
    QVBoxLayout* rowsColumn_;
    QWidget* bottomSpacer_;
    std::map<QString, ChatThreadRow*> rows_;
    QWidget* rowMenuBackdrop_;
    QPointer<ChatRowOptionsMenu> rowMenu_;
    // The thread and pin state the open menu was made for.
    std::optional<std::pair<QString, bool>> rowMenuFor_;
    ContextPill* contextPill_;
    ProfilePill* profilePill_;
};

} // namespace kelvor::app
