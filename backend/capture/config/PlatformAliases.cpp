#include "capture/config/PlatformAliases.h"

#include "capture/config/TrackingExclusions.h"

namespace kelvor::PlatformAliases {

const std::vector<std::string>& passwordManagerIDs() {
    static const std::vector<std::string> ids = {// KeePassXC
                                                 "org.keepassxc.KeePassXC", "keepassxc",
                                                 // Bitwarden
                                                 "com.bitwarden.desktop", "bitwarden",
                                                 // 1Password
                                                 "1password", "com.1password.1Password",
                                                 // Seahorse (Passwords and Keys)
                                                 "org.gnome.seahorse.Application", "seahorse",
                                                 // GNOME Keyring prompts
                                                 "gcr-prompter", "gcr4-prompter",
                                                 "org.gnome.keyring.SystemPrompter",
                                                 "org.gnome.keyring.PrivatePrompter", "gnome-keyring-daemon"};
    return ids;
}

const std::vector<std::string>& browserIDs() {
    static const std::vector<std::string> ids = {
        // Firefox
        "firefox", "firefox-esr", "firefox-bin", "org.mozilla.firefox",
        // Chromium
        "chromium", "chromium-browser", "org.chromium.Chromium",
        // Google Chrome
        "google-chrome", "google-chrome-stable", "chrome", "com.google.Chrome",
        // Brave
        "brave-browser", "brave", "com.brave.Browser",
        // Epiphany (GNOME Web)
        "org.gnome.Epiphany", "epiphany", "epiphany-browser"};
    return ids;
}

AccessibilityCaptureConfig withPasswordManagersBlocked(AccessibilityCaptureConfig config) {
    appendCaseInsensitiveUnion(config.app_blocklist_bundle_ids, passwordManagerIDs());
    return config;
}

} // namespace kelvor::PlatformAliases
