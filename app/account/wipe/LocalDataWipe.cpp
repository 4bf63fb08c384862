#include "account/wipe/LocalDataWipe.h"

#include "account/AccountService.h"
#include "account/wipe/DatabaseKeyRemoval.h"
#include "account/wipe/WipeFolder.h"
#include "bootstrap/LocalArtifactPurge.h"
#include "platform/paths/AppDataEntries.h"
#include "platform/paths/AppDirectories.h"
#include "platform/random/SecureRandom.h"
#include "runtime/Log.h"
#include "store/Connection.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {

namespace fs = std::filesystem;

namespace {

void logFailure(const char* message) {
    Log::category("local-wipe")->error(message);
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

fs::path resolved(const fs::path& path) {
    std::error_code ignored;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
    if (result.empty()) {
        result = fs::absolute(path, ignored).lexically_normal();
    }
    // "/a/b/" and "/a/b" name one folder.
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path()) {
        result = result.parent_path();
    }
    return result;
}

// `folder` is `top` or lies inside it (both resolved).
bool isWithin(const fs::path& folder, const fs::path& top) {
    auto f = folder.begin();
    for (auto t = top.begin(); t != top.end(); ++t, ++f) {
        if (f == folder.end() || *f != *t) {
            return false;
        }
    }
    return true;
}

// Folders of the system: none is ever a data folder, nor what lies inside
// them, but for the shared temporary folders below.
constexpr std::array<const char*, 17> systemFolders = {"/bin",   "/boot",   "/dev", "/etc",  "/lib", "/lib32",
                                                       "/lib64", "/libx32", "/opt", "/proc", "/run", "/sbin",
                                                       "/snap",  "/srv",    "/sys", "/usr",  "/var"};
// Every user's temporary folders: a folder inside one may be a data folder,
// the folder itself never is.
constexpr std::array<const char*, 4> sharedTemporaryFolders = {"/tmp", "/var/tmp", "/dev/shm", "/run/shm"};

// Removes a folder Kelvor made once nothing is left in it.
void removeIfEmpty(const fs::path& folder) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(folder, ignored))) {
        fs::remove(folder, ignored);
    }
}

// Set by run(), taken by finishRequested(): the wipe this process asked for.
std::atomic<bool> wipeRequested = false;

// The removal of the database key last started, until it is waited for or abandoned.
struct KeyRemovalSlot {
    std::mutex mutex;
    std::shared_ptr<DatabaseKeyRemoval> removal;
};

KeyRemovalSlot& keyRemovalSlot() {
    static KeyRemovalSlot slot;
    return slot;
}

void keepKeyRemoval(std::shared_ptr<DatabaseKeyRemoval> removal) {
    std::shared_ptr<DatabaseKeyRemoval> earlier;
    {
        KeyRemovalSlot& slot = keyRemovalSlot();
        const std::lock_guard lock(slot.mutex);
        earlier = std::exchange(slot.removal, std::move(removal));
    }
    if (earlier) {
        earlier->abandon();
    }
}

std::shared_ptr<DatabaseKeyRemoval> takeKeyRemoval() {
    KeyRemovalSlot& slot = keyRemovalSlot();
    const std::lock_guard lock(slot.mutex);
    return std::exchange(slot.removal, nullptr);
}

// The step names, as afterStep and the record name them.
namespace steps {
constexpr std::string_view database = "database";
constexpr std::string_view dataFolder = "data folder";
constexpr std::string_view meetingCapture = "meeting capture";
constexpr std::string_view models = "models";
constexpr std::string_view databaseKey = "database key";
constexpr std::string_view relaunch = "relaunch";
constexpr std::string_view logs = "logs";
} // namespace steps

bool samePaths(const WipeRequest& a, const WipeRequest& b) {
    return resolved(a.dataDirectory) == resolved(b.dataDirectory) &&
           resolved(a.database) == resolved(b.database);
}

// A record of an earlier version has no id: this wipe gets one now.
std::string freshWipeID() {
    try {
        return randomUuid().lowerText();
    } catch (const std::exception&) {
        // Unique is enough for a folder's name: the clock and this process.
        Uuid::Bytes bytes{};
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const pid_t process = ::getpid();
        std::memcpy(bytes.data(), &now, std::min(sizeof now, std::size_t{8}));
        std::memcpy(bytes.data() + 8, &process, std::min(sizeof process, std::size_t{8}));
        return Uuid::fromRandomBytes(bytes).lowerText();
    }
}

// Where the data folder's entries lie and which of them are Kelvor's.
struct DataFolder {
    // The folder holding the entries (a link's target), resolved; empty when there is none.
    fs::path folder;
    // The data folder's own path when it is a link: it goes once its target's entries have.
    std::optional<fs::path> link;
    // Kelvor's own folder, which goes whole.
    bool own = false;
    // A folder no wipe may empty: the home folder, a system folder.
    bool refused = false;
};

DataFolder dataFolderAt(const fs::path& directory) {
    DataFolder data;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(directory, error);
    if (fs::is_symlink(status)) {
        data.link = directory;
    } else if (!fs::is_directory(status)) {
        // Nothing there, or no folder: nothing of Kelvor's to take.
        return data;
    }
    if (!fs::is_directory(directory, error)) {
        return data; // a link to nothing: only the link goes
    }
    data.folder = resolved(directory);
    data.own = !data.link && !AppDirectories::appDataDirectoryIsNamedByUser();
    data.refused = !LocalDataWipe::isRemovableDataDirectory(directory, homeDirectory());
    return data;
}

// The names in `folder` but `except`.
std::vector<fs::path> everythingIn(const fs::path& folder, const fs::path& except) {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() != except) {
            names.push_back(it->path().filename());
        }
    }
    return names;
}

template <class T> void addOnce(std::vector<T>& list, const T& value) {
    if (std::ranges::find(list, value) == list.end()) {
        list.push_back(value);
    }
}

} // namespace

LocalDataWipe::LocalDataWipe() : LocalDataWipe(Environment{}) {}

LocalDataWipe::LocalDataWipe(Environment environment) : env_(std::move(environment)) {}

bool LocalDataWipe::isRemovableDataDirectory(const fs::path& directory, const fs::path& home) {
    if (directory.empty()) {
        return false;
    }
    const fs::path folder = resolved(directory);
    if (folder == folder.root_path()) {
        return false;
    }
    const auto within = [&folder](const char* top) { return isWithin(folder, top); };
    if (std::ranges::any_of(sharedTemporaryFolders, [&folder](const char* top) { return folder == top; })) {
        return false;
    }
    if (std::ranges::any_of(systemFolders, within) && !std::ranges::any_of(sharedTemporaryFolders, within)) {
        return false;
    }
    // The home folder itself or any folder above it.
    if (!home.empty() && isWithin(resolved(home), folder)) {
        return false;
    }
    // Another user's folder (or the system's, seen by a user).
    struct stat status {};
    return ::lstat(folder.c_str(), &status) != 0 || status.st_uid == ::geteuid();
}

fs::path LocalDataWipe::databaseInUse() {
    if (const char* value = std::getenv(Connection::databasePathVariable);
        value != nullptr && *value != '\0') {
        return value;
    }
    return AppDirectories::appDataDirectory() / Connection::databaseFileName;
}

WipeRequest LocalDataWipe::currentRequest(bool includeModels) {
    return WipeRequest{.dataDirectory = AppDirectories::appDataDirectory(),
                       .database = databaseInUse(),
                       .includeModels = includeModels};
}

const KeychainKey& LocalDataWipe::databaseKey() const {
    return env_.databaseKey ? *env_.databaseKey : KeychainKey::defaultKey();
}

bool LocalDataWipe::startRelaunchShell(qint64 processID, const QString& executable) {
    // The script is fixed text; the process and the program are its $1 and $2.
    static const QString script =
        QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\"");
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(
        {QStringLiteral("-c"), script, QStringLiteral("sh"), QString::number(processID), executable});
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

bool LocalDataWipe::scheduleRelaunch() const {
    const qint64 processID = env_.processID.value_or(QCoreApplication::applicationPid());
    const QString executable =
        env_.executable.isEmpty() ? QCoreApplication::applicationFilePath() : env_.executable;
    const bool started = !executable.isEmpty() && (env_.relaunch ? env_.relaunch(processID, executable)
                                                                 : startRelaunchShell(processID, executable));
    if (!started) {
        logFailure("local wipe: failed to schedule relaunch");
    }
    return started;
}

void LocalDataWipe::step(std::string_view name) const {
    if (env_.afterStep) {
        env_.afterStep(name);
    }
}

void LocalDataWipe::wipe(const WipeRequest& request, bool relaunch) const {
    finish(WipeRecord{.request = request}, relaunch, std::chrono::steady_clock::now() + env_.keyringTimeout,
           false);
}

LocalDataWipe::Report LocalDataWipe::finish(WipeRecord kept, bool relaunch,
                                            std::optional<Deadline> keyDeadline, bool atStart) const {
    if (kept.id.empty()) {
        kept.id = freshWipeID();
    }
    const WipeRequest request = kept.request;
    // Until a run has started since the wipe, whatever lies at Kelvor's
    // places is still the wiped run's.
    const bool wipedRunsOnly = !kept.laterRunBegan;
    const auto pending = [&kept](std::string_view name) {
        return !kept.pending || std::ranges::find(*kept.pending, name) != kept.pending->end();
    };

    // Where each file step moves what it removes, and which entries those are.
    struct Files {
        std::string_view step;
        fs::path folder;
        std::function<std::vector<fs::path>()> entries;
    };
    const DataFolder data = dataFolderAt(request.dataDirectory);
    const fs::path databaseFolder =
        resolved(request.database.has_parent_path() ? request.database.parent_path() : fs::path("."));
    const fs::path stateFolder = resolved(AppDirectories::stateDirectory());
    const std::array<Files, 3> files = {
        Files{steps::database, databaseFolder,
              [&] { return AppDataEntries::databaseFiles(request.database.filename()); }},
        Files{steps::dataFolder, data.refused ? fs::path() : data.folder,
              [&] {
                  return data.own ? everythingIn(data.folder, WipeFolder::in(data.folder, kept.id).filename())
                                  : AppDataEntries::present(data.folder);
              }},
        Files{steps::logs, stateFolder,
              [&] {
                  std::vector<fs::path> entries = AppDataEntries::wipeFoldersIn(stateFolder);
                  entries.push_back(AppDirectories::logsDirectory().filename());
                  return entries;
              }},
    };
    if (wipedRunsOnly) {
        // On record before anything moves: a run cut short leaves them findable.
        for (const Files& f : files) {
            if (pending(f.step) && !f.folder.empty()) {
                addOnce(kept.wipeFolders[std::string(f.step)], WipeFolder::in(f.folder, kept.id));
            }
        }
        (void)WipeIntent::record(kept);
    }

    enum class Outcome { done, failed, dropped };
    std::vector<std::string> failed;
    std::vector<std::string> superseded;
    const auto attempt = [&](std::string_view name, const std::function<Outcome()>& action) {
        if (!pending(name)) {
            return;
        }
        switch (action()) {
        case Outcome::done:
            break;
        case Outcome::failed:
            failed.emplace_back(name);
            break;
        case Outcome::dropped:
            superseded.emplace_back(name);
            break;
        }
        step(name);
    };
    // Moves the step's entries aside (while they are the wiped run's) and
    // deletes its wipe folders.
    const auto removeFiles = [&](const Files& f, const char* failure) {
        bool movedAside = true;
        if (wipedRunsOnly && !f.folder.empty()) {
            movedAside = WipeFolder::moveInto(f.folder, f.entries(), WipeFolder::in(f.folder, kept.id));
        }
        std::vector<fs::path>& folders = kept.wipeFolders[std::string(f.step)];
        const bool hadFolders = !folders.empty();
        std::erase_if(folders, [](const fs::path& folder) { return WipeFolder::deleteTree(folder); });
        if (!movedAside || !folders.empty()) {
            logFailure(failure);
            return Outcome::failed;
        }
        // What could not be moved aside while it was the wiped run's stays for the run that has begun.
        return hadFolders || wipedRunsOnly ? Outcome::done : Outcome::dropped;
    };

    attempt(steps::database,
            [&] { return removeFiles(files[0], "local wipe: failed to remove the database"); });
    attempt(steps::dataFolder, [&] {
        if (data.refused) {
            // Refused again at every start: nothing to try again.
            logFailure("local wipe: refused to remove application support data: the folder is the home "
                       "folder or above it, a system folder, or another user's");
            return Outcome::done;
        }
        const Outcome outcome =
            removeFiles(files[1], "local wipe: failed to remove application support data");
        if (wipedRunsOnly && outcome == Outcome::done) {
            if (!data.folder.empty()) {
                removeIfEmpty(data.folder);
            }
            if (data.link) {
                std::error_code ignored;
                fs::remove(*data.link, ignored);
            }
        }
        return outcome;
    });
    // The purges ignore their own failures.
    attempt(steps::meetingCapture, [] {
        LocalArtifactPurge::purgeMeetingCaptureArtifacts();
        return Outcome::done;
    });
    if (request.includeModels) {
        attempt(steps::models, [] {
            LocalArtifactPurge::purgeModelCache();
            return Outcome::done;
        });
    }
    std::shared_ptr<DatabaseKeyRemoval> key;
    bool keyPending = false;
    attempt(steps::databaseKey, [&] {
        key = DatabaseKeyRemoval::start({.key = databaseKey(),
                                         .wipeID = kept.id,
                                         .fingerprint = kept.keyFingerprint,
                                         .laterRunBegan = kept.laterRunBegan,
                                         .database = request.database});
        keepKeyRemoval(key);
        const std::optional<DatabaseKeyRemoval::Result> result = key->waitUntil(keyDeadline);
        // Only the key the wiped run used is worth a fingerprint.
        if (wipedRunsOnly && !kept.keyFingerprint) {
            kept.keyFingerprint = result ? result->fingerprint : key->fingerprint();
        }
        if (!result) {
            keyPending = true;
            return Outcome::failed;
        }
        switch (result->outcome) {
        case DatabaseKeyRemoval::Outcome::removed:
        case DatabaseKeyRemoval::Outcome::gone:
            return Outcome::done;
        case DatabaseKeyRemoval::Outcome::inUse:
            return Outcome::dropped;
        case DatabaseKeyRemoval::Outcome::failed:
            break;
        }
        logFailure("local wipe: failed to remove database key");
        return Outcome::failed;
    });
    if (relaunch) {
        scheduleRelaunch();
        step(steps::relaunch);
    }
    // Last, so the failures above are written before the log goes.
    attempt(steps::logs,
            [&] { return removeFiles(files[2], "local wipe: failed to remove legacy logs directory"); });

    Report report{.undone = failed,
                  .failedRuns = kept.failedRuns + (failed.empty() ? 0 : 1),
                  .superseded = superseded,
                  .keyPending = keyPending};
    if (keyPending) {
        std::erase(report.undone, std::string(steps::databaseKey));
    }
    if (!failed.empty() && report.failedRuns <= maxRetries) {
        kept.pending = failed;
        kept.failedRuns = report.failedRuns;
        kept.readable = true;
        // This start goes on to open the store: what it makes is its own.
        kept.laterRunBegan = kept.laterRunBegan || atStart;
        std::erase_if(kept.wipeFolders, [&](const auto& entry) {
            return entry.second.empty() || std::ranges::find(failed, entry.first) == failed.end();
        });
        if (!WipeIntent::record(kept)) {
            logFailure("local wipe: failed to keep the undone steps for the next start");
        }
    } else {
        report.gaveUp = !failed.empty();
        if (!WipeIntent::clear()) {
            logFailure("local wipe: failed to forget the finished wipe");
        }
    }
    removeIfEmpty(AppDirectories::cachesDirectory() / "meeting-capture");
    removeIfEmpty(AppDirectories::cachesDirectory());
    removeIfEmpty(AppDirectories::stateDirectory());

    if (keyPending) {
        // The keyring answers later: the key's outcome settles the record then.
        key->whenDone([id = kept.id, runs = report.failedRuns, lastTry = report.gaveUp,
                       fingerprintWanted = wipedRunsOnly](const DatabaseKeyRemoval::Result& result) {
            const bool failedAgain = result.outcome == DatabaseKeyRemoval::Outcome::failed;
            WipeIntent::update(id, [&](WipeRecord& record) {
                if (failedAgain) {
                    if (fingerprintWanted && !record.keyFingerprint) {
                        record.keyFingerprint = result.fingerprint;
                    }
                    return true;
                }
                if (record.pending) {
                    std::erase(*record.pending, std::string(steps::databaseKey));
                }
                return !record.pending || !record.pending->empty();
            });
            if (failedAgain) {
                logFailure("local wipe: failed to remove database key");
                logReport(Report{
                    .undone = {std::string(steps::databaseKey)}, .failedRuns = runs, .gaveUp = lastTry});
            } else if (result.outcome == DatabaseKeyRemoval::Outcome::inUse) {
                logReport(Report{.failedRuns = runs, .superseded = {std::string(steps::databaseKey)}});
            }
        });
    }
    return report;
}

void LocalDataWipe::run(bool includeModels) const {
    const WipeRequest request = currentRequest(includeModels);
    const bool recorded = env_.record ? env_.record(request) : WipeIntent::record(request);
    if (recorded) {
        wipeRequested = !env_.record;
    } else {
        logFailure("local wipe: failed to record the wipe; wiping now");
        wipe(request, true);
    }
    if (env_.terminate) {
        env_.terminate();
    } else {
        QCoreApplication::exit(0);
    }
}

bool LocalDataWipe::finishRequested(bool settled, std::optional<Deadline> quitDeadline) const {
    if (!wipeRequested.exchange(false)) {
        return false;
    }
    if (!settled) {
        Log::category("local-wipe")
            ->warn("local wipe: work still running at exit; the next start finishes the wipe");
        scheduleRelaunch();
        return true;
    }
    WipeRecord kept = WipeIntent::recorded(currentRequest(false)).value_or(WipeRecord{currentRequest(false)});
    kept.request = currentRequest(kept.request.includeModels);
    Deadline keyDeadline = std::chrono::steady_clock::now() + env_.keyringTimeout;
    if (quitDeadline) {
        keyDeadline = std::min(keyDeadline, *quitDeadline);
    }
    finish(kept, true, keyDeadline, false);
    // The process ends: a keyring still silent is left to the next start.
    abandonKeyRemoval();
    return true;
}

std::optional<LocalDataWipe::Report>
LocalDataWipe::finishRecorded(std::optional<Deadline> keyDeadline) const {
    std::optional<WipeRecord> kept = WipeIntent::recorded(currentRequest(false));
    if (!kept) {
        return std::nullopt;
    }
    // Only what this run's settings name goes, whatever the record says.
    const WipeRequest now = currentRequest(kept->request.includeModels);
    const bool foreignPaths = kept->readable && !samePaths(kept->request, now);
    if (foreignPaths) {
        logFailure("local wipe: the record names other folders than this run's settings; only this run's go");
    }
    kept->request = now;
    Report report = finish(*kept, false, keyDeadline, true);
    report.foreignPaths = foreignPaths;
    return report;
}

void LocalDataWipe::awaitKeyRemoval() const {
    const std::shared_ptr<DatabaseKeyRemoval> removal = takeKeyRemoval();
    if (!removal) {
        return;
    }
    if (!removal->waitUntil(std::chrono::steady_clock::now() + env_.keyringTimeout)) {
        Log::category("local-wipe")
            ->warn("local wipe: the keyring has not answered the removal of the database key; tried again at "
                   "the next start");
    }
    // A read still waiting ends here; a deletion the keyring was asked for is waited for.
    removal->stopAndWait();
}

void LocalDataWipe::abandonKeyRemoval() {
    if (const std::shared_ptr<DatabaseKeyRemoval> removal = takeKeyRemoval()) {
        removal->abandon();
    }
}

void LocalDataWipe::logReport(const Report& report) {
    const auto log = Log::category("local-wipe");
    if (!report.superseded.empty()) {
        log->warn("local wipe: a later run has begun; what it may have taken over stays: {}",
                  fmt::join(report.superseded, ", "));
    }
    const std::string steps = fmt::format("{}", fmt::join(report.undone, ", "));
    if (report.gaveUp && !report.undone.empty()) {
        log->error("local wipe: gave up after {} runs on: {}", report.failedRuns, steps);
    } else if (!report.undone.empty()) {
        log->error("local wipe: still undone after {} runs, tried again at the next start: {}",
                   report.failedRuns, steps);
    } else if (report.keyPending) {
        log->warn("local wipe: a wipe an earlier run left unfinished was finished but for the database key, "
                  "whose removal goes on while Kelvor starts");
    } else if (report.superseded.empty()) {
        log->warn("local wipe: a wipe an earlier run left unfinished was finished");
    }
}

void deleteAccountAndWipeLocalData(AccountService& auth, LocalDataWipe wipe, std::function<void()> refused) {
    auth.deleteAccount([wipe = std::move(wipe), refused = std::move(refused)](bool deleted) {
        if (deleted) {
            wipe.run(true);
        } else if (refused) {
            refused();
        }
    });
}

} // namespace kelvor::app
