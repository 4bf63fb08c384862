#include "capture/classify/AccessibilityClassifier.h"

#include "util/Text.h"
#include "util/Url.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace kelvor {

namespace {

using Table = std::set<std::string, std::less<>>;

const Table& chatApplications() {
    static const Table table = {
        "com.apple.mobilesms",   "com.tinyspeck.slackmacgap", "com.hnc.discord",      "ru.keepcoder.telegram",
        "net.whatsapp.whatsapp", "com.facebook.archon",       "com.microsoft.teams2", "com.microsoft.teams",
        "us.zoom.xos",           "com.readdle.smartemail-mac"};
    return table;
}

const Table& streamApplications() {
    static const Table table = {"com.apple.music",    "com.apple.tv",        "com.spotify.client",
                                "com.apple.podcasts", "com.colliderli.iina", "org.videolan.vlc"};
    return table;
}

const Table& codeApplications() {
    static const Table table = {"com.microsoft.vscode",   "com.todesktop.230313mzl4w4u92",
                                "com.apple.dt.xcode",     "com.sublimetext.4",
                                "com.sublimetext.3",      "dev.zed.zed",
                                "com.github.atom",        "com.jetbrains.intellij",
                                "com.jetbrains.pycharm",  "com.jetbrains.pycharm-ce",
                                "com.jetbrains.webstorm", "com.jetbrains.goland",
                                "com.jetbrains.rider",    "com.jetbrains.clion",
                                "com.jetbrains.rubymine", "com.jetbrains.phpstorm",
                                "com.jetbrains.appcode",  "com.apple.terminal",
                                "com.googlecode.iterm2",  "co.zeit.hyper",
                                "net.kovidgoyal.kitty",   "org.alacritty"};
    return table;
}

const Table& systemApplications() {
    static const Table table = {"com.apple.systempreferences",
                                "com.apple.preference.security",
                                "com.apple.finder",
                                "com.apple.activitymonitor",
                                "com.apple.console",
                                "com.apple.diskutility",
                                "com.apple.installer",
                                "com.apple.installassistant"};
    return table;
}

const Table& chatHosts() {
    static const Table table = {"web.whatsapp.com",    "discord.com",       "ptb.discord.com",
                                "canary.discord.com",  "app.slack.com",     "web.telegram.org",
                                "messenger.com",       "www.messenger.com", "messages.google.com",
                                "teams.microsoft.com", "teams.live.com"};
    return table;
}

const Table& streamHosts() {
    static const Table table = {
        "youtube.com",     "www.youtube.com",    "m.youtube.com",    "music.youtube.com", "netflix.com",
        "www.netflix.com", "music.apple.com",    "open.spotify.com", "tv.apple.com",      "soundcloud.com",
        "twitch.tv",       "www.twitch.tv",      "vimeo.com",        "hulu.com",          "www.hulu.com",
        "disneyplus.com",  "www.disneyplus.com", "max.com",          "www.max.com"};
    return table;
}

const Table& searchHosts() {
    static const Table table = {"google.com",   "www.google.com", "bing.com",
                                "www.bing.com", "duckduckgo.com", "kagi.com",
                                "you.com",      "perplexity.ai",  "www.perplexity.ai"};
    return table;
}

constexpr std::int64_t composeValueChanges = 5;
constexpr std::int64_t composeInputChars = 30;
constexpr std::int64_t readTextChars = 800;
constexpr double readSeconds = 120;

} // namespace

std::string_view AccessibilityActivity::rawValue(AccessibilityActivityCategory category) {
    switch (category) {
    case AccessibilityActivityCategory::read:
        return "read";
    case AccessibilityActivityCategory::browse:
        return "browse";
    case AccessibilityActivityCategory::compose:
        return "compose";
    case AccessibilityActivityCategory::chat:
        return "chat";
    case AccessibilityActivityCategory::code:
        return "code";
    case AccessibilityActivityCategory::stream:
        return "stream";
    case AccessibilityActivityCategory::search:
        return "search";
    case AccessibilityActivityCategory::system:
        return "system";
    }
    return "browse";
}

std::optional<AccessibilityActivityCategory> AccessibilityActivity::fromRawValue(std::string_view text) {
    for (const auto category : allCases) {
        if (rawValue(category) == text) {
            return category;
        }
    }
    return std::nullopt;
}

std::vector<std::string>
AccessibilityActivity::validNames(const std::optional<std::vector<std::string>>& names) {
    std::vector<std::string> result;
    if (!names) {
        return result;
    }
    for (const std::string& name : *names) {
        if (fromRawValue(name) && std::ranges::find(result, name) == result.end()) {
            result.push_back(name);
        }
    }
    return result;
}

std::optional<std::string> AccessibilityClassifier::host(const std::optional<std::string>& address) {
    if (!address) {
        return std::nullopt;
    }
    const auto components = UrlComponents::parse(*address);
    if (!components || !components->host) {
        return std::nullopt;
    }
    return lowercased(*components->host);
}

bool AccessibilityClassifier::boolValue(const nlohmann::json* value) {
    if (value == nullptr) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>() != 0;
    }
    if (value->is_string()) {
        const std::string lower = lowercased(value->get<std::string>());
        return lower == "1" || lower == "true" || lower == "yes";
    }
    return false;
}

std::optional<std::int64_t> AccessibilityClassifier::intValue(const nlohmann::json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        if (!std::isfinite(number) || number < -0x1p63 || number >= 0x1p63) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        if (text.starts_with('+')) {
            text.remove_prefix(1);
            if (text.starts_with('-')) {
                return std::nullopt;
            }
        }
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
            return std::nullopt;
        }
        return parsed;
    }
    return std::nullopt;
}

std::optional<double> AccessibilityClassifier::doubleValue(const nlohmann::json* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text.empty() || isWhiteSpace(static_cast<unsigned char>(text.front()))) {
            return std::nullopt;
        }
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) {
            return std::nullopt;
        }
        return parsed;
    }
    return std::nullopt;
}

bool AccessibilityClassifier::isComposing(const CapturePayload& payload) {
    if (!boolValue(payloadValue(payload, "had_input_focus"))) {
        return false;
    }
    return intValue(payloadValue(payload, "input_value_changes")).value_or(0) >= composeValueChanges ||
           intValue(payloadValue(payload, "focused_input_chars")).value_or(0) >= composeInputChars;
}

AccessibilityActivityCategory AccessibilityClassifier::classify(const CapturePayload& payload) {
    const std::string bundleID = lowercased(payloadText(payload, "bundle_id").value_or(""));
    const std::string hostName = host(payloadText(payload, "url")).value_or("");
    const auto text = payloadText(payload, "text");
    const std::int64_t textLength = text ? static_cast<std::int64_t>(graphemeCount(*text)) : 0;
    const auto duration = doubleValue(payloadValue(payload, "session_duration_seconds"));

    if (chatApplications().contains(bundleID) || chatHosts().contains(hostName)) {
        return AccessibilityActivityCategory::chat;
    }
    if (streamApplications().contains(bundleID) || streamHosts().contains(hostName)) {
        return AccessibilityActivityCategory::stream;
    }
    if (codeApplications().contains(bundleID)) {
        return AccessibilityActivityCategory::code;
    }
    if (systemApplications().contains(bundleID)) {
        return AccessibilityActivityCategory::system;
    }
    if (searchHosts().contains(hostName)) {
        return AccessibilityActivityCategory::search;
    }
    if (isComposing(payload)) {
        return AccessibilityActivityCategory::compose;
    }
    if (textLength >= readTextChars || (duration && *duration >= readSeconds)) {
        return AccessibilityActivityCategory::read;
    }
    return AccessibilityActivityCategory::browse;
}

} // namespace kelvor
