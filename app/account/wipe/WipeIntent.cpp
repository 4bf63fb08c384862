#include "account/wipe/WipeIntent.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"
#include "util/Files.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::app {

namespace fs = std::filesystem;

std::optional<FileIdentity> fileIdentity(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

namespace WipeIntent {

namespace {

// The rename that put the record in place survives a crash only once the
// folder itself is on disk.
bool flushFolder(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool flushed = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return flushed;
}

WipeRecord parse(const std::string& text) {
    const nlohmann::json body = nlohmann::json::parse(text);
    WipeRecord parsed{.request = {.dataDirectory = body.at("data_directory").get<std::string>(),
                                  .database = body.at("database").get<std::string>(),
                                  .includeModels = body.at("include_models").get<bool>()}};
    if (parsed.request.dataDirectory.empty() || parsed.request.database.empty()) {
        throw std::invalid_argument("empty path");
    }
    if (const auto pending = body.find("pending"); pending != body.end()) {
        parsed.pending = pending->get<std::vector<std::string>>();
    }
    if (const auto failed = body.find("failed_runs"); failed != body.end()) {
        parsed.failedRuns = failed->get<int>();
        if (parsed.failedRuns < 0) {
            throw std::invalid_argument("negative count");
        }
    }
    if (const auto database = body.find("database_file"); database != body.end()) {
        parsed.database = FileIdentity{database->at("device").get<std::uint64_t>(),
                                       database->at("inode").get<std::uint64_t>()};
    }
    return parsed;
}

} // namespace

fs::path file() {
    return AppDirectories::stateDirectory() / "local-wipe.json";
}

bool record(const WipeRecord& kept) {
    const fs::path path = file();
    if (!AppDirectories::createOwnerOnlyDirectories(path.parent_path())) {
        return false;
    }
    try {
        nlohmann::json body = {
            {"data_directory", kept.request.dataDirectory.string()},
            {"database", kept.request.database.string()},
            {"include_models", kept.request.includeModels},
            {"failed_runs", kept.failedRuns},
        };
        if (kept.pending) {
            body["pending"] = *kept.pending;
        }
        if (kept.database) {
            body["database_file"] = {{"device", kept.database->device}, {"inode", kept.database->inode}};
        }
        // A path that is not UTF-8 cannot be kept as JSON text: dump() throws.
        writeFileAtomically(path, body.dump());
    } catch (const std::exception&) {
        return false;
    }
    return flushFolder(path.parent_path());
}

bool record(const WipeRequest& request) {
    return record(WipeRecord{.request = request, .database = fileIdentity(request.database)});
}

std::optional<WipeRecord> recorded(const WipeRequest& unreadable) {
    const fs::path path = file();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    try {
        if (const std::optional<std::string> text = readSmallRegularFile(path, maxRecordBytes)) {
            return parse(*text);
        }
    } catch (const std::exception&) {
    }
    Log::category("local-wipe")->error("local wipe: the record of an unfinished wipe cannot be read");
    return WipeRecord{.request = unreadable, .readable = false};
}

bool clear() {
    const fs::path path = file();
    std::error_code error;
    // A folder in its place (never a record Kelvor wrote) would keep asking
    // for the wipe at every start; it is Kelvor's own name in Kelvor's folder.
    if (fs::is_directory(fs::symlink_status(path, error))) {
        fs::remove_all(path, error);
    } else {
        fs::remove(path, error);
    }
    return !fs::exists(fs::symlink_status(path, error));
}

} // namespace WipeIntent

} // namespace kelvor::app
