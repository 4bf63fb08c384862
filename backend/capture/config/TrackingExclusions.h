#pragma once

#include "capture/config/AccessibilityCaptureConfig.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// An application the user excluded from capture.
struct ExcludedApp {
    std::string bundleID; // stored lower-case and trimmed
    std::string displayName;
    friend bool operator==(const ExcludedApp&, const ExcludedApp&) = default;
};

// A website the user excluded, with its subdomains.
struct ExcludedWebsite {
    std::string domain;
    friend bool operator==(const ExcludedWebsite&, const ExcludedWebsite&) = default;

    // The bare host name of what a user typed ("https://user@www.Example.com:8080/x"
    // gives "example.com"), or none when it is not a usable domain.
    static std::optional<std::string> normalizeDomain(const std::string& text);
};

// A built-in protection shown in settings (display only, never stored). The
// apps shown are password managers that capture blocks whatever the lists say.
struct DefaultExclusion {
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> iconBundleID;
    std::string systemImage;
    friend bool operator==(const DefaultExclusion&, const DefaultExclusion&) = default;

    static const std::vector<DefaultExclusion>& apps();
    static const std::vector<DefaultExclusion>& websites();
};

// The user's excluded applications and websites, stored in "exclusions.json"
// next to the capture configuration. A value type.
struct TrackingExclusions {
    std::vector<ExcludedApp> apps;
    std::vector<ExcludedWebsite> websites;
    friend bool operator==(const TrackingExclusions&, const TrackingExclusions&) = default;

    static TrackingExclusions empty() { return {}; }
    // Normalised and de-duplicated lists.
    static TrackingExclusions make(const std::vector<ExcludedApp>& apps,
                                   const std::vector<ExcludedWebsite>& websites);

    // The stored lists, as stored (no normalisation); a missing file is created
    // empty. Throws CaptureSettingsError when the folder or file cannot be
    // created or read, or the file does not decode.
    static TrackingExclusions load(const std::filesystem::path& path);
    // Normalises both lists and replaces the file atomically (mode 0600).
    // Throws CaptureSettingsError on failure.
    static void save(const std::filesystem::path& path, const std::vector<ExcludedApp>& apps,
                     const std::vector<ExcludedWebsite>& websites);
    // `config` with the apps' ids appended to "app_blocklist_bundle_ids" and the
    // websites' domains to "url_blocklist_hosts" (ordered, case-insensitive union).
    static AccessibilityCaptureConfig merge(const std::vector<ExcludedApp>& apps,
                                            const std::vector<ExcludedWebsite>& websites,
                                            AccessibilityCaptureConfig config);

    static std::vector<ExcludedApp> normalizedApps(const std::vector<ExcludedApp>& apps);
    static std::vector<ExcludedWebsite> normalizedWebsites(const std::vector<ExcludedWebsite>& websites);

    [[nodiscard]] nlohmann::json toJson() const;
    static TrackingExclusions fromJson(const nlohmann::json& object);
};

// Appends each of `additions` to `list` unless its lower-case form is there already.
void appendCaseInsensitiveUnion(std::vector<std::string>& list, const std::vector<std::string>& additions);

} // namespace kelvor
