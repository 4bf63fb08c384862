#pragma once

#include <QSettings>
#include <QString>

namespace kelvor::app {

// The preferences the shell reads and writes, in the application's settings
// file (INI under $XDG_CONFIG_HOME/Kelvor). Cheap to create; every instance
// sees the same file. Main thread only.
class ShellPreferences {
public:
    static constexpr const char* onboardingCompletedKey = "kelvor.onboarding.hasCompleted";
    static constexpr const char* legalAcceptedVersionKey = "kelvor.legal.acceptedVersion";
    static constexpr const char* contextCollectionEnabledKey = "kelvor.contextCollectionEnabled";
    // The version of the legal terms this build asks the user to accept.
    static constexpr const char* currentLegalVersion = "2026-07-18";

    ShellPreferences();

    // False when absent.
    [[nodiscard]] bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);
    [[nodiscard]] bool hasAcceptedCurrentLegalVersion() const;
    void setAcceptedLegalVersion(const QString& version);
    // True when absent.
    [[nodiscard]] bool contextCollectionEnabled() const;

    QSettings& settings() { return settings_; }

private:
    QSettings settings_;
};

} // namespace kelvor::app
