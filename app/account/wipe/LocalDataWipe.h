#pragma once

#include "store/KeychainKey.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace kelvor::app {

class AccountService;

// The local data wipe: removes what Kelvor keeps on this computer and starts
// it afresh. Each step logs its own failure (category "local-wipe") and the
// sequence goes on; nothing is shown to the user.
//
// The data folder is refused when it is "/", the home folder or one of its
// ancestors (KELVOR_APP_DATA_DIR pointed there), and the database in use
// (KELVOR_DB_PATH when set) is removed with its -wal, -shm and -lock files
// whatever happened to the folder, so no database outlives its key.
//
// Main thread only (run() ends the application); the steps themselves touch
// only files, the keyring and a child process.
class LocalDataWipe {
public:
    struct Environment {
        // The database key's item; absent: the platform keyring's.
        std::optional<KeychainKey> databaseKey;
        // The program the relaunch starts; empty: this binary.
        QString executable;
        // The process the relaunch waits for; absent: this one.
        std::optional<qint64> processID;
        // Starts the relaunch; absent: the detached shell below.
        std::function<bool(qint64 processID, const QString& executable)> relaunch;
        // Ends the application through its normal shutdown; absent: leave the event loop.
        std::function<void()> terminate;
    };

    LocalDataWipe();
    explicit LocalDataWipe(Environment environment);

    // The whole sequence, then the application ends: the data folder and
    // database, meeting capture leftovers, the models when `includeModels`,
    // the logs folder, the database key, the relaunch.
    void run(bool includeModels) const;

    // The steps. Each returns false after logging its failure.
    static bool removeAppDataDirectory();
    static bool removeDatabaseFiles();
    static bool removeLegacyLogsDirectory();
    bool removeDatabaseKey() const;
    bool scheduleRelaunch() const;

    // Whether the data folder may be removed as a whole: not "/", the home
    // folder or an ancestor of it (compared after resolving "..", links and
    // trailing slashes).
    [[nodiscard]] static bool isRemovableDataDirectory(const std::filesystem::path& directory,
                                                       const std::filesystem::path& home);
    // The database the backend opens: KELVOR_DB_PATH when set, else
    // "memory_store.db" in the data folder (nothing is created to find it).
    [[nodiscard]] static std::filesystem::path databaseInUse();

    // Starts `sh -c '<wait loop>; exec "$2"' sh <pid> <executable>` detached:
    // the program starts once `processID` no longer exists. Both travel as
    // arguments, never as script text. False when the shell can't start.
    static bool startRelaunchShell(qint64 processID, const QString& executable);

private:
    Environment env_;
};

// Deletes the account on the service and, only when that succeeded, wipes
// everything with the models and relaunches. A refusal touches nothing; the
// reason stays in the service's errorMessage().
void deleteAccountAndWipeLocalData(AccountService& auth, LocalDataWipe wipe);

} // namespace kelvor::app
