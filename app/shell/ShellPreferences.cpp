#include "shell/ShellPreferences.h"

namespace kelvor::app {

ShellPreferences::ShellPreferences(std::shared_ptr<Preferences> preferences)
    : preferences_(std::move(preferences)) {}

bool ShellPreferences::hasCompletedOnboarding() const {
    return preferences_->boolValue(Preferences::onboardingCompletedKey).value_or(false);
}

void ShellPreferences::setHasCompletedOnboarding(bool completed) {
    preferences_->setBool(Preferences::onboardingCompletedKey, completed);
}

std::optional<QString> ShellPreferences::acceptedLegalVersion() const {
    const auto version = preferences_->stringValue(Preferences::legalAcceptedVersionKey);
    if (!version) {
        return std::nullopt;
    }
    return QString::fromStdString(*version);
}

bool ShellPreferences::hasAcceptedCurrentLegalVersion() const {
    return acceptedLegalVersion() == QLatin1String(currentLegalVersion);
}

void ShellPreferences::setAcceptedLegalVersion(const QString& version) {
    preferences_->setString(Preferences::legalAcceptedVersionKey, version.toStdString());
}

bool ShellPreferences::contextCollectionEnabled() const {
    return preferences_->boolValue(Preferences::contextCollectionEnabledKey).value_or(true);
}

} // namespace kelvor::app
