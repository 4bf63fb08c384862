#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kelvor::app {

class AccountService;
class SettingsActionRow;
class SettingsInfoRow;
class SettingsNote;

// How the account deletion the panel ran is going: under way, or refused
// with the service's reason.
struct AccountDeletionNotice {
    QString text;
    bool isFailure = false;
};

// "Account": the session's e-mail address, sign-out, and the way into the
// account deletion (which the panel confirms and runs), with the deletion's
// progress or failure under it; "Delete" waits while the account service
// works. Main thread only; the account service outlives it.
class AccountSettingsSection final : public QWidget {
    Q_OBJECT

public:
    AccountSettingsSection(AccountService& auth, std::function<void()> onDeleteAccount,
                           const std::optional<AccountDeletionNotice>& notice, QWidget* parent = nullptr);

    void setDeletionNotice(const std::optional<AccountDeletionNotice>& notice);

    [[nodiscard]] SettingsInfoRow& emailRow() const { return *email_; }
    [[nodiscard]] SettingsActionRow& signOutRow() const { return *signOut_; }
    [[nodiscard]] SettingsActionRow& deleteRow() const { return *delete_; }
    // Absent without a notice.
    [[nodiscard]] SettingsNote* deletionNote() const { return note_; }

private:
    AccountService& auth_;
    SettingsInfoRow* email_;
    SettingsActionRow* signOut_;
    SettingsActionRow* delete_;
    SettingsNote* note_ = nullptr;
};

} // namespace kelvor::app
