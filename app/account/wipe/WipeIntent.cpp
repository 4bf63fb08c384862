#include "account/wipe/WipeIntent.h"

#include "platform/paths/AppDataEntries.h"
#include "platform/paths/AppDirectories.h"
#include "platform/random/SecureRandom.h"
#include "runtime/Log.h"
#include "util/Files.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unistd.h>

namespace kelvor::app::WipeIntent {

namespace fs = std::filesystem;

namespace {

std::mutex fileMutex;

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

void require(bool holds, const char* what) {
    if (!holds) {
        throw std::invalid_argument(what);
    }
}

bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A wipe folder this record's own wipe made: an absolute path whose last
// part is the wipe folder's prefix and the record's id.
fs::path wipeFolder(const nlohmann::json& value, const std::string& id) {
    const fs::path folder = value.get<std::string>();
    require(!id.empty() && folder.is_absolute() && folder == folder.lexically_normal() &&
                folder.filename() == std::string(AppDataEntries::wipeFolderPrefix) + id,
            "not this wipe's folder");
    return folder;
}

WipeRecord parse(const std::string& text) {
    const nlohmann::json body = nlohmann::json::parse(text);
    require(body.is_object(), "not an object");
    WipeRecord parsed{.request = {.dataDirectory = body.at("data_directory").get<std::string>(),
                                  .database = body.at("database").get<std::string>(),
                                  .includeModels = body.at("include_models").get<bool>()}};
    require(!parsed.request.dataDirectory.empty() && !parsed.request.database.empty(), "empty path");
    if (const auto id = body.find("wipe_id"); id != body.end()) {
        parsed.id = id->get<std::string>();
        require(AppDataEntries::isWipeFolderName(std::string(AppDataEntries::wipeFolderPrefix) + parsed.id),
                "not an id");
    }
    if (const auto pending = body.find("pending"); pending != body.end()) {
        parsed.pending = pending->get<std::vector<std::string>>();
    }
    // Only a whole number the wipe could have written: never negative, a
    // fraction, a huge value or text.
    if (const auto failed = body.find("failed_runs"); failed != body.end()) {
        require(failed->is_number_unsigned() &&
                    failed->get<std::uint64_t>() <= static_cast<std::uint64_t>(maxRetries),
                "count out of range");
        parsed.failedRuns = static_cast<int>(failed->get<std::uint64_t>());
    }
    if (const auto folders = body.find("wipe_folders"); folders != body.end()) {
        require(folders->is_object(), "not an object");
        for (const auto& [step, paths] : folders->items()) {
            require(paths.is_array(), "not a list");
            for (const nlohmann::json& path : paths) {
                parsed.wipeFolders[step].push_back(wipeFolder(path, parsed.id));
            }
        }
    }
    if (const auto fingerprint = body.find("key_fingerprint"); fingerprint != body.end()) {
        parsed.keyFingerprint = fingerprint->get<std::string>();
        require(isLowerHex(*parsed.keyFingerprint, 64), "not a digest");
    }
    // An earlier version's mark of the database file, no longer used.
    if (const auto identity = body.find("database_file"); identity != body.end()) {
        require(identity->is_object() && identity->at("device").is_number_unsigned() &&
                    identity->at("inode").is_number_unsigned(),
                "not a file's identity");
    }
    // A record of an earlier version, which had no such mark: a run that
    // tried again has gone on since.
    const auto later = body.find("later_run_began");
    parsed.laterRunBegan = later != body.end() ? later->get<bool>() : parsed.failedRuns > 0;
    return parsed;
}

bool writeLocked(const WipeRecord& kept) {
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
            {"later_run_began", kept.laterRunBegan},
        };
        if (!kept.id.empty()) {
            body["wipe_id"] = kept.id;
        }
        if (kept.pending) {
            body["pending"] = *kept.pending;
        }
        nlohmann::json folders = nlohmann::json::object();
        for (const auto& [step, paths] : kept.wipeFolders) {
            if (!paths.empty()) {
                std::vector<std::string> texts;
                std::ranges::transform(paths, std::back_inserter(texts),
                                       [](const fs::path& p) { return p.string(); });
                folders[step] = texts;
            }
        }
        body["wipe_folders"] = folders;
        if (kept.keyFingerprint) {
            body["key_fingerprint"] = *kept.keyFingerprint;
        }
        // A path that is not UTF-8 cannot be kept as JSON text: dump() throws.
        writeFileAtomically(path, body.dump());
    } catch (const std::exception&) {
        return false;
    }
    return flushFolder(path.parent_path());
}

bool recordExists() {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(file(), ignored));
}

// The record kept, when it is one Kelvor writes.
std::optional<WipeRecord> readableLocked() {
    try {
        if (const std::optional<std::string> text = readSmallRegularFile(file(), maxRecordBytes)) {
            return parse(*text);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool clearLocked() {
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

} // namespace

fs::path file() {
    return AppDirectories::stateDirectory() / "local-wipe.json";
}

bool record(const WipeRecord& kept) {
    const std::lock_guard lock(fileMutex);
    return writeLocked(kept);
}

bool record(const WipeRequest& request) {
    std::string id;
    try {
        id = randomUuid().lowerText();
    } catch (const std::exception&) {
        return false;
    }
    return record(WipeRecord{.request = request, .id = std::move(id)});
}

std::optional<WipeRecord> recorded(const WipeRequest& unreadable) {
    const std::lock_guard lock(fileMutex);
    if (!recordExists()) {
        return std::nullopt;
    }
    if (std::optional<WipeRecord> kept = readableLocked()) {
        return kept;
    }
    Log::category("local-wipe")->error("local wipe: the record of an unfinished wipe cannot be read");
    return WipeRecord{.request = unreadable, .readable = false};
}

bool update(const std::string& id, const std::function<bool(WipeRecord&)>& change) {
    const std::lock_guard lock(fileMutex);
    std::optional<WipeRecord> kept = recordExists() ? readableLocked() : std::nullopt;
    if (id.empty() || !kept || kept->id != id) {
        return false;
    }
    return change(*kept) ? writeLocked(*kept) : clearLocked();
}

bool clear() {
    const std::lock_guard lock(fileMutex);
    return clearLocked();
}

} // namespace kelvor::app::WipeIntent
