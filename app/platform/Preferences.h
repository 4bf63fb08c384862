#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace kelvor::app {

// The user's preferences: one INI file, by default "Kelvor/Kelvor.ini" under
// $XDG_CONFIG_HOME, with the keys as the system names them
// ("kelvor.contextCollectionEnabled"). A missing key reads as none, so it is
// told apart from a stored false. A monitor: thread-safe (the accessibility
// layer reads the opt-in from its own thread); every write is saved at once.
class Preferences {
public:
    static constexpr std::string_view contextCollectionEnabledKey = "kelvor.contextCollectionEnabled";
    static constexpr std::string_view accessibilityOptInKey = "kelvor.accessibilityOptIn";
    static constexpr std::string_view onboardingCompletedKey = "kelvor.onboarding.hasCompleted";
    static constexpr std::string_view legalAcceptedVersionKey = "kelvor.legal.acceptedVersion";
    static constexpr std::string_view launchAtLoginKey = "kelvor.launchAtLogin";

    explicit Preferences(const std::filesystem::path& file);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // The user's file under $XDG_CONFIG_HOME (default ~/.config).
    [[nodiscard]] static std::filesystem::path standardFile();
    // One shared instance over standardFile().
    [[nodiscard]] static std::shared_ptr<Preferences> standard();

    [[nodiscard]] bool contains(std::string_view key) const;
    // None when the key is missing or its value is not a Bool.
    [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const;
    void setBool(std::string_view key, bool value);
    [[nodiscard]] std::optional<std::string> stringValue(std::string_view key) const;
    void setString(std::string_view key, const std::string& value);
    void remove(std::string_view key);

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_; // guarded by mutex_
};

} // namespace kelvor::app
