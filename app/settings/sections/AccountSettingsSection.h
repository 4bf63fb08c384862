#pragma once

#include <QWidget>
#include <functional>

namespace kelvor::app {

class AccountService;
class SettingsActionRow;
class SettingsInfoRow;

// "Account": the session's e-mail address, sign-out, and the way into the
// account deletion (which the panel confirms and runs). Main thread only;
// the account service outlives it.
class AccountSettingsSection final : public QWidget {
    Q_OBJECT

public:
    AccountSettingsSection(AccountService& auth, std::function<void()> onDeleteAccount,
                           QWidget* parent = nullptr);

    [[nodiscard]] SettingsInfoRow& emailRow() const { return *email_; }
    [[nodiscard]] SettingsActionRow& signOutRow() const { return *signOut_; }
    [[nodiscard]] SettingsActionRow& deleteRow() const { return *delete_; }

private:
    SettingsInfoRow* email_;
    SettingsActionRow* signOut_;
    SettingsActionRow* delete_;
};

} // namespace kelvor::app
