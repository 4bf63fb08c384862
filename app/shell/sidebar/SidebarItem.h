#pragma once

#include <QString>

namespace kelvor::app {

// The detail pane's destinations other than a chat.
enum class SidebarItem { meetingNotes };

inline QString sidebarItemTitle(SidebarItem item) {
    switch (item) {
    case SidebarItem::meetingNotes:
        break;
    }
    return QStringLiteral("Meeting Notes");
}

} // namespace kelvor::app
