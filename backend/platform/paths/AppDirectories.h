#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// Where the application keeps its files, after the XDG base-directory rules:
// data under $XDG_DATA_HOME/Kelvor, caches under $XDG_CACHE_HOME/Kelvor, state
// under $XDG_STATE_HOME/Kelvor and logs in its "logs" folder.
// KELVOR_APP_DATA_DIR overrides the data folder; an installed override wins
// over both.
class AppDirectories {
public:
    // Never fails and creates nothing.
    static std::filesystem::path appDataDirectory();
    static std::filesystem::path cachesDirectory();
    static std::filesystem::path stateDirectory();
    static std::filesystem::path logsDirectory();

    // Whether KELVOR_APP_DATA_DIR names the data folder: a folder the user
    // chose, which may hold other files, rather than Kelvor's own.
    static bool appDataDirectoryIsNamedByUser();

    // Replaces the data folder for the whole process (tests, the wipe); nullopt removes it.
    static void setAppDataDirectoryOverride(std::optional<std::filesystem::path> directory);

    // base with the components appended. The folder that will contain the
    // result is created with any missing parents; failures are ignored. The
    // application's own data and caches folders are made owner-only on the way.
    static std::filesystem::path directory(const std::filesystem::path& base,
                                           const std::vector<std::string>& components);

    // Creates the folder and any missing parents, each with mode 0700 whatever
    // the process's umask. Only folders created here get it: folders that already
    // existed (the home folder, say) keep theirs. Returns false when the folder
    // does not exist afterwards or one made here could not be made owner-only.
    static bool createOwnerOnlyDirectories(const std::filesystem::path& directory);

    // Sets 0700 on the application's own data folder (never on other folders). A
    // folder named by KELVOR_APP_DATA_DIR that already existed keeps its mode (one
    // created here got 0700 when it was made).
    static void restrictAppDataDirectory();
};

} // namespace kelvor
