#include "shell/AccountService.h"

#include "runtime/Log.h"

namespace kelvor::app {

std::optional<QString> displayNameForEmail(const QString& email) {
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    QString name = at < 0 ? email : email.left(at);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    name[0] = name[0].toUpper();
    return name;
}

void LocalAccountService::signIn(const QString& email) {
    email_ = email;
    reportSessionChange(true);
}

void LocalAccountService::beginSignIn() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        user = QStringLiteral("you");
    }
    signIn(user + QStringLiteral("@localhost"));
}

std::optional<QString> LocalAccountService::accessToken() const {
    if (!email_) {
        return std::nullopt;
    }
    return QStringLiteral("local");
}

std::optional<QString> LocalAccountService::displayName() const {
    if (!email_) {
        return std::nullopt;
    }
    return displayNameForEmail(*email_);
}

void LocalAccountService::signOut() {
    email_.reset();
    reportSessionChange(false);
}

void LocalAccountService::recordLegalConsent(const QString& version, const QString& /*accessToken*/) {
    lastConsentVersion_ = version;
    Log::category("app")->info("legal consent recorded locally");
}

} // namespace kelvor::app
