#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kelvor::app {

// The three tabs of a meeting workspace, in order; the raw value is the label.
enum class MeetingWorkspaceTab { notes, summary, transcript };

inline constexpr std::array<MeetingWorkspaceTab, 3> allMeetingWorkspaceTabs{
    MeetingWorkspaceTab::notes, MeetingWorkspaceTab::summary, MeetingWorkspaceTab::transcript};

// "Notes", "Summary", "Transcript".
constexpr std::string_view rawValue(MeetingWorkspaceTab tab) {
    switch (tab) {
    case MeetingWorkspaceTab::notes:
        return "Notes";
    case MeetingWorkspaceTab::summary:
        return "Summary";
    case MeetingWorkspaceTab::transcript:
        return "Transcript";
    }
    return "Notes";
}

// Exactly the three raw values.
constexpr std::optional<MeetingWorkspaceTab> meetingWorkspaceTabFromRawValue(std::string_view raw) {
    for (const MeetingWorkspaceTab tab : allMeetingWorkspaceTabs) {
        if (rawValue(tab) == raw) {
            return tab;
        }
    }
    return std::nullopt;
}

} // namespace kelvor::app
