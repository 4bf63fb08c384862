#include "capture/config/AccessibilityCaptureConfig.h"

#include "capture/config/CaptureSettingsError.h"
#include "capture/config/SettingsFile.h"
#include "util/Json.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace kelvor {

namespace {

using json = nlohmann::json;

const json& requiredValue(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw CaptureSettingsError(fmt::format("capture settings: \"{}\" is missing", key));
    }
    return *found;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw CaptureSettingsError(fmt::format("capture settings: \"{}\" must be {}", key, expected));
}

std::vector<std::string> decodeList(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_array()) {
        wrongType(key, "a list of strings");
    }
    std::vector<std::string> list;
    for (const json& element : value) {
        if (!element.is_string()) {
            wrongType(key, "a list of strings");
        }
        list.push_back(element.get<std::string>());
    }
    return list;
}

// A whole number that fits in 64 bits; a floating-point value counts when it
// has no fraction.
std::int64_t decodeInteger(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(key, "an integer");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63) {
            return static_cast<std::int64_t>(number);
        }
    }
    wrongType(key, "an integer");
}

double decodeNumber(const json& object, const char* key) {
    const json& value = requiredValue(object, key);
    if (!value.is_number()) {
        wrongType(key, "a number");
    }
    return value.get<double>();
}

} // namespace

const std::vector<std::string> AccessibilityCaptureConfig::defaultAppBlocklistBundleIDs = {
    "com.apple.keychainaccess", "com.agilebits.onepassword7", "com.agilebits.onepassword-osx",
    "com.1password.1password",  "com.lastpass.LastPass",      "com.bitwarden.desktop"};

const AccessibilityCaptureConfig& AccessibilityCaptureConfig::defaults() {
    static const AccessibilityCaptureConfig config = [] {
        AccessibilityCaptureConfig value;
        value.app_blocklist_bundle_ids = defaultAppBlocklistBundleIDs;
        value.url_blocklist_substrings = {googleSignInAddress, microsoftLoginHost, "bank"};
        value.window_title_blocklist_substrings = {"Private Browsing", "Incognito"};
        return value;
    }();
    return config;
}

json AccessibilityCaptureConfig::toJson() const {
    return json{{"app_blocklist_bundle_ids", app_blocklist_bundle_ids},
                {"app_blocklist_names", app_blocklist_names},
                {"url_blocklist_substrings", url_blocklist_substrings},
                {"url_blocklist_hosts", url_blocklist_hosts},
                {"window_title_blocklist_substrings", window_title_blocklist_substrings},
                {"max_tree_depth", max_tree_depth},
                {"max_text_chars", max_text_chars},
                {"ax_messaging_timeout_seconds", ax_messaging_timeout_seconds},
                {"min_dwell_seconds", min_dwell_seconds},
                {"pending_window_seconds", pending_window_seconds},
                {"min_activity_count", min_activity_count},
                {"promote_activity_count", promote_activity_count},
                {"idle_timeout_seconds", idle_timeout_seconds},
                {"suspend_hold_seconds", suspend_hold_seconds},
                {"max_session_seconds", max_session_seconds},
                {"state_refresh_seconds", state_refresh_seconds},
                {"revisit_dedup_window_seconds", revisit_dedup_window_seconds},
                {"min_text_chars_to_emit", min_text_chars_to_emit}};
}

AccessibilityCaptureConfig AccessibilityCaptureConfig::fromJson(const json& object) {
    if (!object.is_object()) {
        throw CaptureSettingsError("capture settings must be a JSON object");
    }
    AccessibilityCaptureConfig config;
    config.app_blocklist_bundle_ids = decodeList(object, "app_blocklist_bundle_ids");
    config.app_blocklist_names = decodeList(object, "app_blocklist_names");
    config.url_blocklist_substrings = decodeList(object, "url_blocklist_substrings");
    config.url_blocklist_hosts = decodeList(object, "url_blocklist_hosts");
    config.window_title_blocklist_substrings = decodeList(object, "window_title_blocklist_substrings");
    config.max_tree_depth = decodeInteger(object, "max_tree_depth");
    config.max_text_chars = decodeInteger(object, "max_text_chars");
    config.ax_messaging_timeout_seconds = decodeNumber(object, "ax_messaging_timeout_seconds");
    config.min_dwell_seconds = decodeNumber(object, "min_dwell_seconds");
    config.pending_window_seconds = decodeNumber(object, "pending_window_seconds");
    config.min_activity_count = decodeInteger(object, "min_activity_count");
    config.promote_activity_count = decodeInteger(object, "promote_activity_count");
    config.idle_timeout_seconds = decodeNumber(object, "idle_timeout_seconds");
    config.suspend_hold_seconds = decodeNumber(object, "suspend_hold_seconds");
    config.max_session_seconds = decodeNumber(object, "max_session_seconds");
    config.state_refresh_seconds = decodeNumber(object, "state_refresh_seconds");
    config.revisit_dedup_window_seconds = decodeNumber(object, "revisit_dedup_window_seconds");
    config.min_text_chars_to_emit = decodeInteger(object, "min_text_chars_to_emit");
    return config;
}

AccessibilityCaptureConfig AccessibilityCaptureConfig::load(const std::filesystem::path& path) {
    SettingsFile::createFolder(path);
    const json defaultsObject = defaults().toJson();
    const std::optional<json> stored = SettingsFile::read(path);
    if (!stored) {
        SettingsFile::write(path, defaultsObject);
        return defaults();
    }
    const json storedObject = stored->is_object() ? *stored : json::object();
    json merged = defaultsObject;
    for (const auto& [key, value] : storedObject.items()) {
        if (defaultsObject.contains(key)) {
            merged[key] = value;
        }
    }
    AccessibilityCaptureConfig config = fromJson(merged);
    if (!jsonDictionariesEqual(merged, storedObject)) {
        SettingsFile::write(path, merged);
    }
    return config;
}

} // namespace kelvor
