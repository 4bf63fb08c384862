#include "platform/paths/AppDirectories.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

std::mutex overrideMutex;
std::optional<fs::path> appDataOverride;

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

fs::path homeDirectory() {
    if (auto home = environment("HOME")) {
        return *home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return fs::current_path();
}

// An XDG variable counts only when it holds an absolute path.
fs::path xdgDirectory(const char* variable, const fs::path& fallbackUnderHome) {
    if (auto value = environment(variable); value && fs::path(*value).is_absolute()) {
        return *value;
    }
    return homeDirectory() / fallbackUnderHome;
}

} // namespace

// The application's default folder (and an installed override) is its own.
bool AppDirectories::appDataDirectoryIsNamedByUser() {
    {
        const std::lock_guard lock(overrideMutex);
        if (appDataOverride) {
            return false;
        }
    }
    return environment("KELVOR_APP_DATA_DIR").has_value();
}

fs::path AppDirectories::appDataDirectory() {
    {
        const std::lock_guard lock(overrideMutex);
        if (appDataOverride) {
            return *appDataOverride;
        }
    }
    if (auto explicitDirectory = environment("KELVOR_APP_DATA_DIR")) {
        return *explicitDirectory;
    }
    return xdgDirectory("XDG_DATA_HOME", ".local/share") / "Kelvor";
}

fs::path AppDirectories::cachesDirectory() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache") / "Kelvor";
}

fs::path AppDirectories::stateDirectory() {
    return xdgDirectory("XDG_STATE_HOME", ".local/state") / "Kelvor";
}

fs::path AppDirectories::logsDirectory() {
    return stateDirectory() / "logs";
}

void AppDirectories::setAppDataDirectoryOverride(std::optional<fs::path> directory) {
    const std::lock_guard lock(overrideMutex);
    appDataOverride = std::move(directory);
}

bool AppDirectories::createOwnerOnlyDirectories(const fs::path& directory) {
    if (directory.empty()) {
        return false;
    }
    std::error_code ec;
    // Walk down from the first missing ancestor so that exactly the folders made here are restricted.
    std::vector<fs::path> missing;
    for (fs::path p = directory; !p.empty(); p = p.parent_path()) {
        if (fs::exists(p, ec)) {
            break;
        }
        missing.push_back(p);
        if (p == p.parent_path()) {
            break;
        }
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0) {
            continue; // made meanwhile by someone else, or not at all: checked below
        }
        // A default ACL on the parent may have widened the mode given to mkdir.
        ::chmod(it->c_str(), 0700);
        struct stat info {};
        if (::lstat(it->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 0077) != 0) {
            return false;
        }
    }
    return fs::is_directory(directory, ec);
}

void AppDirectories::restrictAppDataDirectory() {
    if (appDataDirectoryIsNamedByUser()) {
        return;
    }
    const fs::path data = appDataDirectory();
    std::error_code ec;
    if (fs::is_directory(data, ec)) {
        ::chmod(data.c_str(), 0700);
    }
}

fs::path AppDirectories::directory(const fs::path& base, const std::vector<std::string>& components) {
    fs::path result = base;
    for (const auto& component : components) {
        result /= component;
    }
    createOwnerOnlyDirectories(result.parent_path());
    std::error_code ec;
    const bool ownDataFolder =
        !appDataDirectoryIsNamedByUser() && fs::equivalent(base, appDataDirectory(), ec);
    if (ownDataFolder || fs::equivalent(base, cachesDirectory(), ec)) {
        ::chmod(base.c_str(), 0700);
    }
    return result;
}

} // namespace kelvor
