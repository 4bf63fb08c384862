#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

// One release of an appcast feed (the update framework's RSS format).
struct AppcastItem {
    std::string title;
    // The build version (sparkle:version, on the item or its enclosure).
    std::string version;
    // What people read (sparkle:shortVersionString), else the version.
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

// The newest item newer than `current`; nullopt when none is.
[[nodiscard]] std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem>& items,
                                                      std::string_view current);

} // namespace kelvor::app
