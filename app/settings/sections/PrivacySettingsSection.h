#pragma once

#include "memory/MemoryService.h"

#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kelvor::app {

class SettingsActionRow;
class SettingsBackend;
class SettingsNote;
class SettingsToggleRow;

// "Privacy": how data is stored, the context-collection switch with a status
// row when collection can't run, deletion of recent memory with the panel's
// notice under it, and the local wipe. It only asks the panel for the
// destructive actions. It follows the backend's context-collection changes.
// Main thread only; the backend outlives it.
class PrivacySettingsSection final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(bool includeModels)> onWipeLocalData;
        std::function<void(MemoryDeletionWindow window)> onDeleteRecentMemory;
    };

    PrivacySettingsSection(SettingsBackend& backend, Actions actions,
                           std::optional<QString> recentDeletionNotice, QWidget* parent = nullptr);

    void setContextCollectionEnabled(bool enabled);
    void retryContextCollection();
    void setRecentDeletionNotice(const std::optional<QString>& notice);

    [[nodiscard]] SettingsToggleRow& collectRow() const { return *collect_; }
    // Absent when the status needs no row.
    [[nodiscard]] SettingsActionRow* statusRow() const { return statusRow_; }
    [[nodiscard]] SettingsNote* noticeNote() const { return notice_; }
    [[nodiscard]] SettingsActionRow& deletePastDayRow() const { return *pastDay_; }
    [[nodiscard]] SettingsActionRow& deletePastWeekRow() const { return *pastWeek_; }
    [[nodiscard]] SettingsActionRow& wipeRow() const { return *wipe_; }
    [[nodiscard]] SettingsActionRow& wipeAllRow() const { return *wipeAll_; }

private:
    void refreshStatus();

    SettingsBackend& backend_;
    QVBoxLayout* column_;
    SettingsToggleRow* collect_;
    QWidget* statusHolder_;
    SettingsActionRow* statusRow_ = nullptr;
    SettingsNote* notice_ = nullptr;
    SettingsActionRow* pastDay_;
    SettingsActionRow* pastWeek_;
    SettingsActionRow* wipe_;
    SettingsActionRow* wipeAll_;
};

} // namespace kelvor::app
