#include "shell/ShellPreferences.h"

namespace kelvor::app {

ShellPreferences::ShellPreferences()
    : settings_(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Kelvor"),
                QStringLiteral("Kelvor")) {}

bool ShellPreferences::hasCompletedOnboarding() const {
    return settings_.value(QLatin1String(onboardingCompletedKey), false).toBool();
}

void ShellPreferences::setHasCompletedOnboarding(bool completed) {
    settings_.setValue(QLatin1String(onboardingCompletedKey), completed);
    settings_.sync();
}

bool ShellPreferences::hasAcceptedCurrentLegalVersion() const {
    return settings_.value(QLatin1String(legalAcceptedVersionKey)).toString() ==
           QLatin1String(currentLegalVersion);
}

void ShellPreferences::setAcceptedLegalVersion(const QString& version) {
    settings_.setValue(QLatin1String(legalAcceptedVersionKey), version);
    settings_.sync();
}

bool ShellPreferences::contextCollectionEnabled() const {
    return settings_.value(QLatin1String(contextCollectionEnabledKey), true).toBool();
}

} // namespace kelvor::app
