#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvor {

// Every tunable value of screen capture, as stored in the "config.json" of
// the capture folder. Each field's JSON key is its name. A value type.
struct AccessibilityCaptureConfig {
    std::vector<std::string> app_blocklist_bundle_ids;
    std::vector<std::string> app_blocklist_names;
    std::vector<std::string> url_blocklist_substrings;
    std::vector<std::string> url_blocklist_hosts;
    std::vector<std::string> window_title_blocklist_substrings;
    std::int64_t max_tree_depth = 40;
    std::int64_t max_text_chars = 20000;
    double ax_messaging_timeout_seconds = 2;
    double min_dwell_seconds = 30;
    double pending_window_seconds = 180;
    std::int64_t min_activity_count = 1;
    std::int64_t promote_activity_count = 8;
    double idle_timeout_seconds = 180;
    double suspend_hold_seconds = 300;
    double max_session_seconds = 3600;
    double state_refresh_seconds = 30;
    double revisit_dedup_window_seconds = 1800;
    std::int64_t min_text_chars_to_emit = 20;

    friend bool operator==(const AccessibilityCaptureConfig&, const AccessibilityCaptureConfig&) = default;

    // Keychain Access and the password managers.
    static const std::vector<std::string> defaultAppBlocklistBundleIDs;
    // The sign-in pages and banking addresses never captured.
    static constexpr const char* googleSignInAddress = "accounts.google.com/signin";
    static constexpr const char* microsoftLoginHost = "login.microsoftonline.com";

    // The built-in configuration.
    static const AccessibilityCaptureConfig& defaults();

    // The configuration to run with, from the file at `path`: created with the
    // defaults when missing; missing keys are added and unknown keys dropped
    // (the file is rewritten, atomically and with mode 0600, only when that
    // changes its content). A value of the wrong type is thrown and leaves the
    // file untouched; so is every folder, read, syntax or write failure.
    static AccessibilityCaptureConfig load(const std::filesystem::path& path);

    // The JSON form with the 18 keys; decoding requires every key and throws
    // CaptureSettingsError on a missing key or a value of the wrong type.
    [[nodiscard]] nlohmann::json toJson() const;
    static AccessibilityCaptureConfig fromJson(const nlohmann::json& object);
};

} // namespace kelvor
