#include "settings/sections/AccountSettingsSection.h"

#include "account/AccountService.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>

namespace kelvor::app {

AccountSettingsSection::AccountSettingsSection(AccountService& auth, std::function<void()> onDeleteAccount,
                                               const std::optional<AccountDeletionNotice>& notice,
                                               QWidget* parent)
    : QWidget(parent), auth_(auth) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* account = new SettingsGroup(QStringLiteral("Account"), this);
    email_ = new SettingsInfoRow(QStringLiteral("Email"),
                                 auth.email().value_or(QStringLiteral("Not available")), std::nullopt);
    account->addRow(email_);
    account->addDivider();
    signOut_ = new SettingsActionRow(QStringLiteral("Sign out"), std::nullopt, QStringLiteral("Sign out"),
                                     false, [&auth] { auth.signOut(); });
    account->addRow(signOut_);
    column->addWidget(account);

    auto* danger = new SettingsGroup(QStringLiteral("Danger zone"), this);
    delete_ = new SettingsActionRow(
        QStringLiteral("Delete account"),
        QStringLiteral("Permanently delete your account and erase all Kelvor data on this computer."),
        QStringLiteral("Delete"), true, std::move(onDeleteAccount));
    danger->addRow(delete_);
    column->addWidget(danger);

    const auto follow = [this] { delete_->button().setEnabled(!auth_.isWorking()); };
    connect(&auth_, &AccountService::stateChanged, this, follow);
    follow();
    setDeletionNotice(notice);
}

void AccountSettingsSection::setDeletionNotice(const std::optional<AccountDeletionNotice>& notice) {
    delete note_;
    note_ = nullptr;
    if (notice) {
        // Under "Danger zone", where the deletion was asked for.
        note_ = new SettingsNote(
            notice->text, notice->isFailure ? SettingsNote::Tone::warning : SettingsNote::Tone::info, this);
        layout()->addWidget(note_);
    }
}

} // namespace kelvor::app
