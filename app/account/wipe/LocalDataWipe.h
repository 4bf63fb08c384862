#pragma once

#include "account/wipe/WipeIntent.h"
#include "store/KeychainKey.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

class AccountService;

// The local data wipe: removes what Kelvor made on this computer, and
// nothing else, and starts it afresh. Each step logs its own failure
// (category "local-wipe") and the sequence goes on; nothing is shown.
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
// others is logged. Kelvor's own data folder ($XDG_DATA_HOME/Kelvor) goes
// whole. A folder KELVOR_APP_DATA_DIR names, and the folder a linked data
// folder points to, loses only the entries Kelvor makes there
// (AppDataEntries), and goes itself only once empty; then the link goes. A
// data folder that is "/", the home folder or above it, a system folder, or
// one the user does not own is refused. The database in use (KELVOR_DB_PATH
// when set) goes with its sidecar files whatever happened to the folder, so
// no database outlives its key. The logs go last, so every step's failure is
// written before they do.
//
// Files are moved aside first, into one wipe folder named after the wipe's
// random id beside them (WipeFolder), and deleted from there. A step that
// fails (a file that cannot be deleted, a locked or silent keyring) is
// logged, the rest still run, and the record keeps the step for each of up
// to maxRetries later starts. Until a run has started since the wipe, a
// start finishes everything as the wipe would; after, it deletes only the
// recorded wipe folders, and the database key only when it is still the one
// the wipe found and no later database uses it (DatabaseKeyRemoval).
//
// The key is removed on a thread of its own: the end of the process waits
// for it at most keyringTimeout and never past its quit deadline, a start
// as long as its caller says (the application's not at all, so its window
// shows at once); a result that comes later settles the record itself, and
// the backend's start waits for it (awaitKeyRemoval) before its store reads
// the key.
//
// run() ends the application: main thread only. The steps touch only files,
// the keyring and a child process.
class LocalDataWipe {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // A keyring answers in milliseconds, a few seconds when D-Bus starts it.
    static constexpr std::chrono::milliseconds defaultKeyringTimeout = std::chrono::seconds(3);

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
        // How long the end of the process, and the backend's start, wait for
        // the keyring before leaving the key to a later start.
        std::chrono::milliseconds keyringTimeout = defaultKeyringTimeout;
    };

    // What a start did with the wipe an earlier run left.
    struct Report {
        // Steps that failed again.
        std::vector<std::string> undone{};
        // Runs of the wipe that ended with a step undone, this one included.
        int failedRuns = 0;
        // The undone steps were tried for the last time.
        bool gaveUp = false;
        // Steps dropped because a later run may own what they would remove:
        // the key a later database uses, files that could not be moved aside.
        std::vector<std::string> superseded{};
        // The record named other paths than this run's settings.
        bool foreignPaths = false;
        // The key's removal still waits for the keyring: it settles the
        // record and logs its outcome when it ends.
        bool keyPending = false;
    };

    // Later starts that try again what a wipe left undone.
    static constexpr int maxRetries = WipeIntent::maxRetries;

    LocalDataWipe();
    explicit LocalDataWipe(Environment environment);

    // Records the wipe of everything (the models too when `includeModels`)
    // and ends the application. When the record cannot be kept, the wipe
    // runs at once instead.
    void run(bool includeModels) const;

    // At the end of a process that asked for a wipe. `settled`: nothing it
    // started can write any more, and the recorded wipe runs with the
    // relaunch; the key's removal is waited for until keyringTimeout or
    // `quitDeadline`, whichever comes first, then abandoned. Not settled
    // (the backend has not stopped, work given up on still runs): the
    // record stays for the next start and only the relaunch starts. False
    // (and nothing done) when this process asked for none.
    bool finishRequested(bool settled = true, std::optional<Deadline> quitDeadline = std::nullopt) const;
    // At start, before the store opens: runs what a wipe an earlier run
    // recorded left undone, without a relaunch, and waits for the key's
    // removal until `keyDeadline` (absent: until the keyring answers).
    // Nullopt when there was none.
    std::optional<Report> finishRecorded(std::optional<Deadline> keyDeadline = std::nullopt) const;
    // Logs what finishRecorded() reported, once the log files are in place.
    static void logReport(const Report& report);

    // Before the store reads the database key: waits for a removal of it
    // that a start left running, giving a read still unanswered up after
    // keyringTimeout (a deletion already asked for is waited for).
    void awaitKeyRemoval() const;
    // At exit: leaves a removal of the key that still runs to the process's
    // AbandonedTasks (whose running() then tells the exit not to wait).
    static void abandonKeyRemoval();

    // The whole sequence for one request: the database, the data folder,
    // meeting capture leftovers, the models (and their downloads) when asked,
    // the database key, the relaunch when `relaunch`, the logs, then the
    // record (kept with the failed steps) and the folders it leaves empty.
    void wipe(const WipeRequest& request, bool relaunch) const;

    // Whether Kelvor's entries may be removed from the data folder: not "/",
    // the home folder or one above it, nor a system folder (/etc, /usr, /var
    // and the like), nor one another user owns (compared after resolving
    // "..", links and trailing slashes).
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
    [[nodiscard]] const KeychainKey& databaseKey() const;
    bool scheduleRelaunch() const;
    // Runs the steps `kept` has pending; forgets the record, or keeps it with
    // the steps that failed. `atStart`: this run goes on to open the store.
    Report finish(WipeRecord kept, bool relaunch, std::optional<Deadline> keyDeadline, bool atStart) const;

    Environment env_;
};

// Deletes the account on the service and, only when that succeeded, wipes
// everything with the models and relaunches. A refusal touches nothing; the
// reason stays in the service's errorMessage() and `refused` runs.
void deleteAccountAndWipeLocalData(AccountService& auth, LocalDataWipe wipe,
                                   std::function<void()> refused = {});

} // namespace kelvor::app
