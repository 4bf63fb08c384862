#pragma once

#include "platform/paths/AppDirectories.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// The backend's local data folders. The wipe of local artefacts joins this
// type with the start-up subsystem; the folder rules live in AppDirectories.
struct LocalArtifactPurge {
    static std::filesystem::path appDataDirectory() { return AppDirectories::appDataDirectory(); }

    static void installAppDataDirectoryOverride(std::optional<std::filesystem::path> directory) {
        AppDirectories::setAppDataDirectoryOverride(std::move(directory));
    }

    static std::filesystem::path directory(const std::filesystem::path& base,
                                           const std::vector<std::string>& components) {
        return AppDirectories::directory(base, components);
    }
};

} // namespace kelvor
