#pragma once

#include "shell/sidebar/SidebarItem.h"

#include <QObject>
#include <optional>

namespace kelvor::app {

// The main view's state that several screens change: which detail pane
// shows, whether settings or a bottom pop-up menu is open, and the sidebar's
// width and visibility. The root view owns it; the split view and the sidebar
// read and write it (their two-way bindings). Every write that changes a
// value emits changed() after storing it. Main thread only.
class MainViewState final : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultSidebarWidth = 220;
    static constexpr int minSidebarWidth = 160;
    static constexpr int maxSidebarWidth = 400;
    static constexpr int collapseThreshold = 120;

    using QObject::QObject;

    [[nodiscard]] std::optional<SidebarItem> selectedItem() const { return selectedItem_; }
    [[nodiscard]] bool isShowingChat() const { return isShowingChat_; }
    [[nodiscard]] bool isShowingSettings() const { return isShowingSettings_; }
    [[nodiscard]] bool isProfileMenuOpen() const { return isProfileMenuOpen_; }
    [[nodiscard]] bool isContextMenuOpen() const { return isContextMenuOpen_; }
    [[nodiscard]] int sidebarWidth() const { return sidebarWidth_; }
    [[nodiscard]] bool isSidebarVisible() const { return isSidebarVisible_; }
    // Not the chat, and the meetings entry selected.
    [[nodiscard]] bool showsMeetingNotesPane() const {
        return !isShowingChat_ && selectedItem_ == SidebarItem::meetingNotes;
    }

    void setSelectedItem(std::optional<SidebarItem> item) { assign(selectedItem_, item); }
    void setShowingChat(bool showing) { assign(isShowingChat_, showing); }
    void setShowingSettings(bool showing) { assign(isShowingSettings_, showing); }
    void setProfileMenuOpen(bool open) { assign(isProfileMenuOpen_, open); }
    void setContextMenuOpen(bool open) { assign(isContextMenuOpen_, open); }
    void setSidebarWidth(int width) { assign(sidebarWidth_, width); }
    void setSidebarVisible(bool visible) { assign(isSidebarVisible_, visible); }
    void closeBottomMenus() {
        setProfileMenuOpen(false);
        setContextMenuOpen(false);
    }

signals:
    void changed();

private:
    template <class T> void assign(T& field, const T& value) {
        if (field != value) {
            field = value;
            emit changed();
        }
    }

    std::optional<SidebarItem> selectedItem_ = SidebarItem::meetingNotes;
    bool isShowingChat_ = true;
    bool isShowingSettings_ = false;
    bool isProfileMenuOpen_ = false;
    bool isContextMenuOpen_ = false;
    int sidebarWidth_ = defaultSidebarWidth;
    bool isSidebarVisible_ = true;
};

} // namespace kelvor::app
