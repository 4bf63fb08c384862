#include "capture/config/TrackingExclusions.h"

#include "capture/config/CaptureSettingsError.h"
#include "capture/config/SettingsFile.h"
#include "util/Text.h"
#include "util/Url.h"

#include <algorithm>
#include <set>

namespace kelvor {

namespace {

using json = nlohmann::json;

std::string requiredString(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        throw CaptureSettingsError(std::string("exclusions: every entry needs the text \"") + key + "\"");
    }
    return found->get<std::string>();
}

const json& requiredList(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) {
        throw CaptureSettingsError(std::string("exclusions: \"") + key + "\" must be a list");
    }
    return *found;
}

} // namespace

std::optional<std::string> ExcludedWebsite::normalizeDomain(const std::string& text) {
    const std::string lowered = lowercased(trimmed(text));
    if (lowered.empty()) {
        return std::nullopt;
    }
    std::string candidate;
    std::optional<UrlComponents> components;
    if (lowered.find("://") != std::string::npos) {
        components = UrlComponents::parse(lowered);
    }
    if (components && components->host) {
        candidate = *components->host;
    } else {
        candidate = lowered.substr(0, lowered.find('/'));
    }
    candidate = candidate.substr(0, candidate.find('/'));
    if (const auto at = candidate.rfind('@'); at != std::string::npos) {
        candidate = candidate.substr(at + 1);
    }
    if (const auto colon = candidate.find(':'); colon != std::string::npos) {
        candidate = candidate.substr(0, colon);
    }
    if (candidate.starts_with("www.")) {
        candidate.erase(0, 4);
    }
    const auto first = candidate.find_first_not_of('.');
    if (first == std::string::npos) {
        return std::nullopt;
    }
    candidate = candidate.substr(first, candidate.find_last_not_of('.') - first + 1);
    if (candidate.find('.') == std::string::npos || candidate.starts_with('.')) {
        return std::nullopt;
    }
    return candidate;
}

const std::vector<DefaultExclusion>& DefaultExclusion::apps() {
    static const std::vector<DefaultExclusion> list = {
        // The Linux password managers capture always blocks (PlatformAliases), by their app ids.
        {"Passwords and Keys", "Password manager", "org.gnome.seahorse.Application", "key"},
        {"1Password", "Password manager", "1password", "key"},
        {"KeePassXC", "Password manager", "org.keepassxc.KeePassXC", "key"},
        {"Bitwarden", "Password manager", "com.bitwarden.desktop", "key"},
    };
    return list;
}

const std::vector<DefaultExclusion>& DefaultExclusion::websites() {
    static const std::vector<DefaultExclusion> list = {
        {"Google sign-in", AccessibilityCaptureConfig::googleSignInAddress, std::nullopt, "globe"},
        {"Microsoft sign-in", AccessibilityCaptureConfig::microsoftLoginHost, std::nullopt, "globe"},
        {"Banking sites", "Any address containing \u201Cbank\u201D", std::nullopt, "building.columns"},
        {"Private and incognito windows", "Any browser private window", std::nullopt, "eye.slash"},
    };
    return list;
}

std::vector<ExcludedApp> TrackingExclusions::normalizedApps(const std::vector<ExcludedApp>& apps) {
    std::vector<ExcludedApp> result;
    std::set<std::string> seen;
    for (const ExcludedApp& app : apps) {
        std::string bundleID = lowercased(trimmed(app.bundleID));
        if (bundleID.empty() || !seen.insert(bundleID).second) {
            continue;
        }
        std::string displayName = trimmed(app.displayName);
        if (displayName.empty()) {
            displayName = bundleID;
        }
        result.push_back({std::move(bundleID), std::move(displayName)});
    }
    return result;
}

std::vector<ExcludedWebsite>
TrackingExclusions::normalizedWebsites(const std::vector<ExcludedWebsite>& websites) {
    std::vector<ExcludedWebsite> result;
    std::set<std::string> seen;
    for (const ExcludedWebsite& website : websites) {
        auto domain = ExcludedWebsite::normalizeDomain(website.domain);
        if (!domain || !seen.insert(*domain).second) {
            continue;
        }
        result.push_back({std::move(*domain)});
    }
    return result;
}

TrackingExclusions TrackingExclusions::make(const std::vector<ExcludedApp>& apps,
                                            const std::vector<ExcludedWebsite>& websites) {
    return {normalizedApps(apps), normalizedWebsites(websites)};
}

json TrackingExclusions::toJson() const {
    json appList = json::array();
    for (const ExcludedApp& app : apps) {
        appList.push_back({{"bundleID", app.bundleID}, {"displayName", app.displayName}});
    }
    json websiteList = json::array();
    for (const ExcludedWebsite& website : websites) {
        websiteList.push_back({{"domain", website.domain}});
    }
    return json{{"apps", std::move(appList)}, {"websites", std::move(websiteList)}};
}

TrackingExclusions TrackingExclusions::fromJson(const json& object) {
    if (!object.is_object()) {
        throw CaptureSettingsError("exclusions must be a JSON object");
    }
    TrackingExclusions exclusions;
    for (const json& app : requiredList(object, "apps")) {
        if (!app.is_object()) {
            throw CaptureSettingsError("exclusions: every app must be an object");
        }
        exclusions.apps.push_back({requiredString(app, "bundleID"), requiredString(app, "displayName")});
    }
    for (const json& website : requiredList(object, "websites")) {
        if (!website.is_object()) {
            throw CaptureSettingsError("exclusions: every website must be an object");
        }
        exclusions.websites.push_back({requiredString(website, "domain")});
    }
    return exclusions;
}

TrackingExclusions TrackingExclusions::load(const std::filesystem::path& path) {
    SettingsFile::createFolder(path);
    if (const auto stored = SettingsFile::read(path)) {
        return fromJson(*stored);
    }
    // Only when still absent: a save that lands between the read and here stands.
    if (SettingsFile::create(path, empty().toJson())) {
        return empty();
    }
    if (const auto stored = SettingsFile::read(path)) {
        return fromJson(*stored);
    }
    return empty();
}

void TrackingExclusions::save(const std::filesystem::path& path, const std::vector<ExcludedApp>& apps,
                              const std::vector<ExcludedWebsite>& websites) {
    SettingsFile::createFolder(path);
    SettingsFile::write(path, make(apps, websites).toJson());
}

void appendCaseInsensitiveUnion(std::vector<std::string>& list, const std::vector<std::string>& additions) {
    std::set<std::string> present;
    for (const std::string& entry : list) {
        present.insert(lowercased(entry));
    }
    for (const std::string& addition : additions) {
        if (present.insert(lowercased(addition)).second) {
            list.push_back(addition);
        }
    }
}

AccessibilityCaptureConfig TrackingExclusions::merge(const std::vector<ExcludedApp>& apps,
                                                     const std::vector<ExcludedWebsite>& websites,
                                                     AccessibilityCaptureConfig config) {
    const TrackingExclusions normalized = make(apps, websites);
    std::vector<std::string> bundleIDs;
    for (const ExcludedApp& app : normalized.apps) {
        bundleIDs.push_back(app.bundleID);
    }
    std::vector<std::string> domains;
    for (const ExcludedWebsite& website : normalized.websites) {
        domains.push_back(website.domain);
    }
    appendCaseInsensitiveUnion(config.app_blocklist_bundle_ids, bundleIDs);
    appendCaseInsensitiveUnion(config.url_blocklist_hosts, domains);
    return config;
}

} // namespace kelvor
