#pragma once

#include "account/wipe/WipeIntent.h"
#include "store/KeychainKey.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kelvor::app {

class AccountService;

// The local data wipe: removes what Kelvor keeps on this computer and starts
// it afresh. Each step logs its own failure (category "local-wipe") and the
// sequence goes on; nothing is shown to the user.
//
// Asking for it (run) records the wipe durably and ends the application; the
// deletions run once the backend has shut down (finishRequested, at the end
// of the process), so nothing the shutdown writes outlives the wipe. A run
// that ends before they are all done leaves the record, and the next start
// finishes it before the store opens (finishRecorded).
//
// The data folder is refused when it is "/", the home folder or one of its
// ancestors (KELVOR_APP_DATA_DIR pointed there), and the database in use
// (KELVOR_DB_PATH when set) is removed with its -wal, -shm and -lock files
// whatever happened to the folder, so no database outlives its key. The logs
// go last, so every step's failure is written before they do.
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
        // Keeps the request for the end of the process; false when it cannot.
        // Absent: WipeIntent::record, and finishRequested() at the end.
        std::function<bool(const WipeRequest& request)> record;
        // Told the name of each step once it is done ("database", "data folder",
        // "meeting capture", "models", "database key", "relaunch", "logs").
        std::function<void(std::string_view step)> afterStep;
    };

    LocalDataWipe();
    explicit LocalDataWipe(Environment environment);

    // Records the wipe of everything (the models too when `includeModels`)
    // and ends the application. When the record cannot be kept, the wipe
    // runs at once instead.
    void run(bool includeModels) const;

    // At the end of a process that asked for a wipe: runs the recorded one
    // and the relaunch. False (and nothing done) when this process asked for none.
    bool finishRequested() const;
    // At start, before the store opens: runs a wipe an earlier run recorded
    // and did not finish, without a relaunch. False when there was none.
    bool finishRecorded() const;

    // The whole sequence for one request: the database, the data folder,
    // meeting capture leftovers, the models (and their downloads) when asked,
    // the database key, the relaunch when `relaunch`, the logs, then the
    // record and the folders it leaves empty.
    void wipe(const WipeRequest& request, bool relaunch) const;

    // The steps. Each returns false after logging its failure.
    static bool removeAppDataDirectory(const std::filesystem::path& directory);
    static bool removeDatabaseFiles(const std::filesystem::path& database);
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
    // What a wipe asked for now removes.
    [[nodiscard]] static WipeRequest currentRequest(bool includeModels);

    // Starts `sh -c '<wait loop>; exec "$2"' sh <pid> <executable>` detached:
    // the program starts once `processID` no longer exists. Both travel as
    // arguments, never as script text. False when the shell can't start.
    static bool startRelaunchShell(qint64 processID, const QString& executable);

private:
    void step(std::string_view name) const;

    Environment env_;
};

// Deletes the account on the service and, only when that succeeded, wipes
// everything with the models and relaunches. A refusal touches nothing; the
// reason stays in the service's errorMessage() and `refused` runs.
void deleteAccountAndWipeLocalData(AccountService& auth, LocalDataWipe wipe,
                                   std::function<void()> refused = {});

} // namespace kelvor::app
