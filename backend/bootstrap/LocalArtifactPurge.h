#pragma once

#include "platform/paths/AppDirectories.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// The one place that knows where the backend keeps its files: the data folder
// (the database, capture settings, attachment copies) and the caches folder
// (models, diarisation tracks), and the two purges of the local data wipe.
// The folder rules live in AppDirectories: only folders Kelvor creates, and
// its own two folders, are made owner-only. Nothing here fails: file-system
// errors are swallowed and the caller's own file operation reports them.
// Thread-safe.
struct LocalArtifactPurge {
    static std::filesystem::path appDataDirectory() { return AppDirectories::appDataDirectory(); }
    static std::filesystem::path cachesDirectory() { return AppDirectories::cachesDirectory(); }

    static void installAppDataDirectoryOverride(std::optional<std::filesystem::path> directory) {
        AppDirectories::setAppDataDirectoryOverride(std::move(directory));
    }

    // base with the components appended; the folder holding the result is
    // created (the last component is left to the caller).
    static std::filesystem::path directory(const std::filesystem::path& base,
                                           const std::vector<std::string>& components) {
        return AppDirectories::directory(base, components);
    }

    // Removes the downloaded models ("models" in the caches folder), the
    // downloads staged for them ("model-downloads": staging folders, locks,
    // replaced folders) and the hub's snapshots ("hub").
    static void purgeModelCache();
    // Removes every diarisation track and every meeting capture folder.
    static void purgeMeetingCaptureArtifacts();
};

} // namespace kelvor
