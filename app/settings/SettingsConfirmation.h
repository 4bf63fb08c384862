#pragma once

#include "memory/MemoryService.h"
#include "repository/MemoryRepository.h"

#include <QString>
#include <exception>
#include <variant>

namespace kelvor::app {

// The destructive action the settings panel holds until the user confirms it.
struct WipeLocalData {
    bool includeModels = false;
    friend bool operator==(const WipeLocalData&, const WipeLocalData&) = default;
};
struct DeleteRecentMemory {
    MemoryDeletionWindow window = MemoryDeletionWindow::pastDay;
    friend bool operator==(const DeleteRecentMemory&, const DeleteRecentMemory&) = default;
};
struct DeleteAccount {
    friend bool operator==(const DeleteAccount&, const DeleteAccount&) = default;
};
using PendingConfirm = std::variant<WipeLocalData, DeleteRecentMemory, DeleteAccount>;

// What the confirmation dialog says for a pending action.
struct SettingsConfirmation {
    QString title;
    QString message;
    QString confirmTitle;
    friend bool operator==(const SettingsConfirmation&, const SettingsConfirmation&) = default;
};

[[nodiscard]] SettingsConfirmation confirmation(const PendingConfirm& pending);

// "past 24 hours" or "past 7 days".
[[nodiscard]] QString deletionWindowPhrase(MemoryDeletionWindow window);
// "Deleted 1 event and 0 entities from the past 24 hours."
[[nodiscard]] QString recentDeletionNotice(MemoryDeletionWindow window,
                                           const MemoryRepository::RecentMemoryDeletion& deleted);
// "Couldn't delete recent memory: " and the error's description.
[[nodiscard]] QString recentDeletionFailureNotice(const std::exception_ptr& error);

} // namespace kelvor::app
