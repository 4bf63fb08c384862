#include "account/wipe/LocalDataWipe.h"

#include "account/AccountService.h"
#include "bootstrap/LocalArtifactPurge.h"
#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"
#include "store/Connection.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pwd.h>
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

// Removes a folder Kelvor made once nothing is left in it.
void removeIfEmpty(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(folder, ignored);
}

// Removes what is at `path`, if anything; false on failure.
bool removeTree(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        return true;
    }
    fs::remove_all(path, error);
    return !error;
}

// Set by run(), taken by finishRequested(): the wipe this process asked for.
std::atomic<bool> wipeRequested = false;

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
    if (home.empty()) {
        return true;
    }
    // The home folder itself or any folder above it.
    const fs::path homeFolder = resolved(home);
    auto h = homeFolder.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++h) {
        if (h == homeFolder.end() || *f != *h) {
            return true;
        }
    }
    return false;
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

bool LocalDataWipe::removeAppDataDirectory(const fs::path& directory) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory, error))) {
        return true;
    }
    if (!isRemovableDataDirectory(directory, homeDirectory())) {
        logFailure(
            "local wipe: refused to remove application support data: the folder holds the home folder");
        return false;
    }
    if (!removeTree(directory)) {
        logFailure("local wipe: failed to remove application support data");
        return false;
    }
    return true;
}

bool LocalDataWipe::removeDatabaseFiles(const fs::path& database) {
    bool removed = true;
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) {
        fs::path file = database;
        file += suffix;
        std::error_code error;
        fs::remove(file, error);
        removed = removed && !error;
    }
    if (!removed) {
        logFailure("local wipe: failed to remove the database");
    }
    return removed;
}

bool LocalDataWipe::removeLegacyLogsDirectory() {
    if (!removeTree(AppDirectories::logsDirectory())) {
        logFailure("local wipe: failed to remove legacy logs directory");
        return false;
    }
    return true;
}

bool LocalDataWipe::removeDatabaseKey() const {
    try {
        if (env_.databaseKey) {
            env_.databaseKey->remove();
        } else {
            KeychainKey::defaultKey().remove();
        }
        return true;
    } catch (const std::exception&) {
        logFailure("local wipe: failed to remove database key");
        return false;
    }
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
    finish(WipeRecord{.request = request}, relaunch);
}

LocalDataWipe::Report LocalDataWipe::finish(const WipeRecord& kept, bool relaunch) const {
    const WipeRequest& request = kept.request;
    const auto pending = [&kept](std::string_view name) {
        return !kept.pending || std::ranges::find(*kept.pending, name) != kept.pending->end();
    };
    std::vector<std::string> failed;
    const auto attempt = [&](std::string_view name, const std::function<bool()>& action) {
        if (!pending(name)) {
            return;
        }
        if (!action()) {
            failed.emplace_back(name);
        }
        step(name);
    };
    // The database first: through a linked data folder it is still reachable.
    attempt(steps::database, [&] { return removeDatabaseFiles(request.database); });
    // A refused folder is refused again at every start: nothing to try again.
    attempt(steps::dataFolder, [&] {
        return removeAppDataDirectory(request.dataDirectory) ||
               !isRemovableDataDirectory(request.dataDirectory, homeDirectory());
    });
    // The purges ignore their own failures.
    attempt(steps::meetingCapture, [] {
        LocalArtifactPurge::purgeMeetingCaptureArtifacts();
        return true;
    });
    if (request.includeModels) {
        attempt(steps::models, [] {
            LocalArtifactPurge::purgeModelCache();
            return true;
        });
    }
    attempt(steps::databaseKey, [this] { return removeDatabaseKey(); });
    if (relaunch) {
        scheduleRelaunch();
        step(steps::relaunch);
    }
    // Last, so the failures above are written before the log goes.
    attempt(steps::logs, [] { return removeLegacyLogsDirectory(); });

    Report report{.undone = failed, .failedRuns = kept.failedRuns + (failed.empty() ? 0 : 1)};
    if (!failed.empty() && report.failedRuns <= maxRetries) {
        WipeRecord next = kept;
        next.pending = failed;
        next.failedRuns = report.failedRuns;
        next.readable = true;
        if (!WipeIntent::record(next)) {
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

bool LocalDataWipe::finishRequested(bool settled) const {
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
    finish(kept, true);
    return true;
}

std::optional<LocalDataWipe::Report> LocalDataWipe::finishRecorded() const {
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
    // Tried again after a run that has since opened a database of its own:
    // what is left (its key above all) is no longer the wipe's.
    if (kept->failedRuns > 0) {
        if (const std::optional<FileIdentity> database = fileIdentity(now.database);
            database && database != kept->database) {
            WipeIntent::clear();
            return Report{.undone = kept->pending.value_or(std::vector<std::string>{}),
                          .failedRuns = kept->failedRuns,
                          .superseded = true,
                          .foreignPaths = foreignPaths};
        }
    }
    Report report = finish(*kept, false);
    report.foreignPaths = foreignPaths;
    return report;
}

void LocalDataWipe::logReport(const Report& report) {
    const auto log = Log::category("local-wipe");
    const std::string steps = fmt::format("{}", fmt::join(report.undone, ", "));
    if (report.superseded) {
        log->warn(
            "local wipe: a later run has begun afresh; the steps an earlier wipe left undone are dropped: {}",
            steps);
    } else if (report.gaveUp) {
        log->error("local wipe: gave up after {} runs on: {}", report.failedRuns, steps);
    } else if (!report.undone.empty()) {
        log->error("local wipe: still undone after {} runs, tried again at the next start: {}",
                   report.failedRuns, steps);
    } else {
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
