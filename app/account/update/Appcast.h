#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

// The namespace of the update framework's elements and attributes, whatever
// prefix a feed gives it.
inline constexpr std::string_view sparkleNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";

// One release of an appcast feed (the update framework's RSS format).
struct AppcastItem {
    std::string title;
    // The build version (sparkle:version, on the item or its enclosure).
    std::string version;
    // What people read (sparkle:shortVersionString), else the build version.
    std::string displayVersion;
    // The release's page: <link>, else sparkle:releaseNotesLink; may be empty.
    std::string pageURL;
};

// The items of a feed in document order; nullopt when the feed is not
// well-formed XML. Items without a version are left out.
[[nodiscard]] std::optional<std::vector<AppcastItem>> parseAppcast(std::string_view feed);

// Compares versions the way the update framework does: numbers by value,
// other runs of characters as text, "1.10" after "1.9". Negative, zero or
// positive.
[[nodiscard]] int compareVersions(std::string_view a, std::string_view b);

// The running build: its short version ("0.1.0") and, when the build set
// one, its build number.
struct InstalledVersion {
    std::string shortVersion;
    std::optional<std::string> buildNumber;
};

// The newest item newer than `installed`, comparing like with like: an item's
// build version with the build number when there is one, else its short
// version string (its build version without one) with the short version.
// nullopt when none is newer.
[[nodiscard]] std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                                      const InstalledVersion& installed);

} // namespace kelvor::app
