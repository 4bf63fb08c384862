#pragma once

#include "coordinator/ContextCollectionStatus.h"
#include "shell/sidebar/SidebarMenus.h"
#include "shell/sidebar/SidebarView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kelvor::app {

class AccountService;
class BackendCoordinator;
class ChatPane;
class ChatStore;
class MainViewState;
class MeetingNotesView;
class SettingsBackend;
class SettingsView;

// The invisible strip, 12 wide, over the divider between sidebar and detail:
// the left-right resize cursor while hovered; a drag of at least 1 reports
// its horizontal travel since the press, in global coordinates.
class SidebarResizeHandle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripWidth = 12;
    explicit SidebarResizeHandle(QWidget* parent = nullptr);

signals:
    void dragged(int translation);
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<int> pressX_;
    bool dragging_ = false;
};

// The 28 × 28 "sidebar.left" button that brings a hidden sidebar back.
class SidebarToggleButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SidebarToggleButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The main view: a resizable, collapsible sidebar on the left and the detail
// on the right, whose two panes (the chat view of the active thread and
// meetings) both stay alive and are
// switched by visibility; over them the layer of the sidebar's two bottom
// menus (account and context collection), which takes the click that closes
// them; above everything the settings overlay. It reads and writes the root
// view's state and calls the coordinator's context-collection operations.
// Main thread only; the services outlive it.
class MainSplitView final : public QWidget {
    Q_OBJECT

public:
    // The sidebar's services, and the root view's sign-out.
    struct Services : SidebarView::Services {
        std::function<void()> signOut;
    };

    explicit MainSplitView(Services services, QWidget* parent = nullptr);
    ~MainSplitView() override;

    // Actions.
    void showSidebar();
    void openSettingsFromMenu();
    void signOutFromMenu();
    void toggleContextCollection();
    void grantAccessibilityFromMenu();
    void retryContextCollectionFromMenu();

    // The parts a person sees.
    [[nodiscard]] SidebarView& sidebar() const { return *sidebar_; }
    [[nodiscard]] SidebarResizeHandle& resizeHandle() const { return *handle_; }
    [[nodiscard]] QWidget& detail() const { return *detail_; }
    [[nodiscard]] ChatPane& chatPane() const { return *chatPane_; }
    [[nodiscard]] MeetingNotesView& meetingsPane() const { return *meetingsPane_; }
    [[nodiscard]] QLabel& emptyDetailLabel() const { return *emptyDetail_; }
    [[nodiscard]] SidebarToggleButton& sidebarToggle() const { return *toggle_; }
    [[nodiscard]] QWidget* popUpLayer() const { return popUpLayer_->isVisible() ? popUpLayer_ : nullptr; }
    [[nodiscard]] ProfileAccountMenu* profileMenu() const { return profileMenu_; }
    [[nodiscard]] ContextCollectionMenu* contextMenu() const { return contextMenu_; }
    // The settings panel while it shows; a new one at each opening.
    [[nodiscard]] SettingsView* settingsOverlay() const;
    // The sidebar's move in or out (0.2 s, easing out), while it runs.
    [[nodiscard]] bool isSidebarMoving() const;
    [[nodiscard]] QVariantAnimation& sidebarMotion() { return sidebarMotion_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void layoutChildren();
    void refreshMenus();
    // Fades a closed menu out where it stands, then deletes it.
    void dismissMenu(QWidget* menu);
    void resizeSidebar(int translation);
    void slideInSettings();
    // Moves the settings panel in from the bottom edge while it fades in,
    // or out; `done` runs at the end.
    QVariantAnimation* moveSettings(QWidget& overlay, bool entering, std::function<void()> done);
    // Places the sidebar and moves the detail for the motion's offset.
    void placeSidebar();
    void followSettings(bool showing);

    Services services_;
    SidebarView* sidebar_;
    QWidget* divider_;
    SidebarResizeHandle* handle_;
    QWidget* detail_;
    ChatPane* chatPane_;
    MeetingNotesView* meetingsPane_;
    QLabel* emptyDetail_;
    SidebarToggleButton* toggle_;
    QWidget* popUpLayer_;
    QPointer<ProfileAccountMenu> profileMenu_;
    QPointer<ContextCollectionMenu> contextMenu_;
    std::optional<ContextCollectionStatus> contextMenuStatus_;
    std::unique_ptr<SettingsBackend> settingsBackend_;
    QPointer<SettingsView> settings_;
    std::optional<int> dragStartWidth_;
    QVariantAnimation sidebarMotion_;
    qreal sidebarOffset_ = 0; // how far the sidebar is moved out to the left
    bool sidebarShown_ = true;
};

} // namespace kelvor::app
