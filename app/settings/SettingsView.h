#pragma once

#include "account/wipe/LocalDataWipe.h"
#include "design/ConfirmDialog.h"
#include "platform/LoginItem.h"
#include "settings/SettingsConfirmation.h"
#include "settings/SettingsSection.h"
#include "settings/sections/AccountSettingsSection.h"
#include "settings/tracking/AppCatalog.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QShortcut;

namespace kelvor::app {

class AccountService;
class Preferences;
class SettingsBackend;
class SettingsSidebarRow;

// The settings panel laid over the whole window: a header with "Done", a
// sidebar of the seven sections and the selected section in a scrolling
// detail pane. It owns the three destructive actions (the local wipe, the
// deletion of recent memory, the account deletion): a section only asks for
// one, the panel holds it as pending and shows the confirmation dialog, and
// only the dialog's confirm runs it. The opener creates a fresh panel each
// time, so it always opens on "General" with no dialog and no notice.
//
// Escape presses "Done", except while a dialog or a document is up: then it
// cancels the dialog or closes the document. Main thread only; the services
// outlive the panel; answers arriving after it is gone are dropped.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    struct Services {
        AccountService& auth;
        SettingsBackend& backend;
        Preferences& preferences;
        LoginItem loginItem;
        LocalDataWipe wipe;
        AppCatalog catalog;
    };

    SettingsView(Services services, std::function<void()> onClose, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The actions.
    void select(SettingsSection section);
    void requestConfirmation(PendingConfirm pending);
    void cancelConfirmation();
    void wipeLocalData(bool includeModels);
    void deleteRecentMemory(MemoryDeletionWindow window);
    void deleteAccount();

    [[nodiscard]] SettingsSection selectedSection() const { return selected_; }
    [[nodiscard]] const std::optional<PendingConfirm>& pendingConfirm() const { return pending_; }
    [[nodiscard]] const std::optional<QString>& recentDeletionNotice() const { return notice_; }
    [[nodiscard]] const std::optional<AccountDeletionNotice>& accountDeletionNotice() const {
        return accountNotice_;
    }

    // The parts a person sees.
    [[nodiscard]] QAbstractButton& doneButton() const { return *done_; }
    [[nodiscard]] SettingsSidebarRow& sidebarRow(SettingsSection section) const;
    [[nodiscard]] QLabel& sectionTitle() const { return *sectionTitle_; }
    // The selected section's view (a GeneralSettingsSection, …).
    [[nodiscard]] QWidget& sectionView() const { return *section_; }
    [[nodiscard]] QScrollArea& detail() const { return *scroll_; }
    // Absent while nothing is pending.
    [[nodiscard]] KelvorConfirmDialog* confirmationDialog() const { return dialog_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showSection();
    void followPending();
    void pressEscape();
    void showAccountNotice(std::optional<AccountDeletionNotice> notice);

    Services services_;
    std::function<void()> onClose_;
    SettingsSection selected_ = SettingsSection::general;
    std::optional<PendingConfirm> pending_;
    std::optional<QString> notice_;
    std::optional<AccountDeletionNotice> accountNotice_;

    QAbstractButton* done_;
    QShortcut* escape_;
    std::vector<SettingsSidebarRow*> sidebarRows_;
    QScrollArea* scroll_;
    QWidget* page_;
    QWidget* column_;
    QLabel* sectionTitle_;
    QWidget* section_ = nullptr;
    QPointer<KelvorConfirmDialog> dialog_;
};

} // namespace kelvor::app
