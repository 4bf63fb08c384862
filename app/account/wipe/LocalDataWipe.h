#pragma once

#include "account/wipe/WipeIntent.h"
#include "store/KeychainKey.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

class AccountService;

// The local data wipe: removes what Kelvor keeps on this computer and starts
// it afresh. Each step logs its own failure (category "local-wipe") and the
// sequence goes on; nothing is shown to the user.
//
// Asking for it (run) records the wipe durably and ends the application; the
// deletions run once the backend has shut down (finishRequested, at the end
// of the process), so nothing the shutdown writes outlives the wipe. When
// the backend has not stopped (or work given up on still runs), the process
// leaves the record and only starts the relaunch. A run that ends before the
// deletions are all done leaves the record, and the next start finishes it
// before the store opens (finishRecorded).
//
// What goes is always what this run's settings name (the data folder, the
// database in use, Kelvor's caches and logs), never the paths in the record,
// which an earlier run left and anything may have changed: a record naming
// others is logged. The data folder is refused when it is "/", the home
// folder or one of its ancestors (KELVOR_APP_DATA_DIR pointed there), and the
// database in use (KELVOR_DB_PATH when set) is removed with its -wal, -shm
// and -lock files whatever happened to the folder, so no database outlives
// its key. The logs go last, so every step's failure is written before they do.
//
// A step that fails (a keyring still locked at login, a busy file) is logged,
// the rest still run, and the record keeps the failed steps: each later start
// tries them again, up to maxRetries times, unless a later run has begun
// afresh meanwhile (a database that is not the one the wipe was asked for:
// the database key then belongs to it), which drops them.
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

    // What a start did with the wipe an earlier run left.
    struct Report {
        // Steps that failed again, or were dropped (superseded).
        std::vector<std::string> undone{};
        // Runs of the wipe that ended with a step undone, this one included.
        int failedRuns = 0;
        // The undone steps were tried for the last time.
        bool gaveUp = false;
        // A later run had begun afresh: nothing was removed.
        bool superseded = false;
        // The record named other paths than this run's settings.
        bool foreignPaths = false;
    };

    // Starts after the first run of a wipe that may try its failed steps again.
    static constexpr int maxRetries = 3;

    LocalDataWipe();
    explicit LocalDataWipe(Environment environment);

    // Records the wipe of everything (the models too when `includeModels`)
    // and ends the application. When the record cannot be kept, the wipe
    // runs at once instead.
    void run(bool includeModels) const;

    // At the end of a process that asked for a wipe. `settled`: nothing it
    // started can write any more, and the recorded wipe runs with the
    // relaunch. Not settled (the backend has not stopped, work given up on
    // still runs): the record stays for the next start and only the relaunch
    // starts. False (and nothing done) when this process asked for none.
    bool finishRequested(bool settled = true) const;
    // At start, before the store opens: runs what a wipe an earlier run
    // recorded left undone, without a relaunch. Nullopt when there was none.
    std::optional<Report> finishRecorded() const;
    // Logs what finishRecorded() reported, once the log files are in place.
    static void logReport(const Report& report);

    // The whole sequence for one request: the database, the data folder,
    // meeting capture leftovers, the models (and their downloads) when asked,
    // the database key, the relaunch when `relaunch`, the logs, then the
    // record (kept with the failed steps) and the folders it leaves empty.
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
    // Runs the steps `kept` has pending; forgets the record, or keeps it with
    // the steps that failed.
    Report finish(const WipeRecord& kept, bool relaunch) const;

    Environment env_;
};

// Deletes the account on the service and, only when that succeeded, wipes
// everything with the models and relaunches. A refusal touches nothing; the
// reason stays in the service's errorMessage() and `refused` runs.
void deleteAccountAndWipeLocalData(AccountService& auth, LocalDataWipe wipe,
                                   std::function<void()> refused = {});

} // namespace kelvor::app
