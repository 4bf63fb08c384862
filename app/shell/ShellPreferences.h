#pragma once

#include "account/legal/LegalConsent.h"
#include "platform/Preferences.h"

#include <QString>
#include <memory>

namespace kelvor::app {

// The preferences the root gate reads and writes, over the application's one
// preferences file. Cheap to create; every instance sees the same values.
class ShellPreferences {
public:
    // The version of the legal terms this build asks the user to accept.
    static constexpr const char* currentLegalVersion = app::currentLegalVersion;

    explicit ShellPreferences(std::shared_ptr<Preferences> preferences = Preferences::standard());

    // False when absent.
    [[nodiscard]] bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool completed);
    [[nodiscard]] bool hasAcceptedCurrentLegalVersion() const;
    [[nodiscard]] std::optional<QString> acceptedLegalVersion() const;
    void setAcceptedLegalVersion(const QString& version);
    // True when absent.
    [[nodiscard]] bool contextCollectionEnabled() const;

    Preferences& preferences() const { return *preferences_; }

private:
    std::shared_ptr<Preferences> preferences_;
};

} // namespace kelvor::app
