#include "account/wipe/LocalDataWipe.h"

#include "account/AccountService.h"
#include "bootstrap/LocalArtifactPurge.h"
#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"
#include "store/Connection.h"

#include <QCoreApplication>
#include <QProcess>
#include <atomic>
#include <cstdlib>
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
    // The database first: through a linked data folder it is still reachable.
    removeDatabaseFiles(request.database);
    step("database");
    removeAppDataDirectory(request.dataDirectory);
    step("data folder");
    LocalArtifactPurge::purgeMeetingCaptureArtifacts();
    step("meeting capture");
    if (request.includeModels) {
        LocalArtifactPurge::purgeModelCache();
        step("models");
    }
    removeDatabaseKey();
    step("database key");
    if (relaunch) {
        scheduleRelaunch();
        step("relaunch");
    }
    // Last, so the failures above are written before the log goes.
    removeLegacyLogsDirectory();
    step("logs");
    if (!WipeIntent::clear()) {
        logFailure("local wipe: failed to forget the finished wipe");
    }
    removeIfEmpty(AppDirectories::cachesDirectory() / "meeting-capture");
    removeIfEmpty(AppDirectories::cachesDirectory());
    removeIfEmpty(AppDirectories::stateDirectory());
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

bool LocalDataWipe::finishRequested() const {
    if (!wipeRequested.exchange(false)) {
        return false;
    }
    wipe(WipeIntent::recorded(currentRequest(false)).value_or(currentRequest(false)), true);
    return true;
}

bool LocalDataWipe::finishRecorded() const {
    const std::optional<WipeRequest> request = WipeIntent::recorded(currentRequest(false));
    if (!request) {
        return false;
    }
    wipe(*request, false);
    return true;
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
