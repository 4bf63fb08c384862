#include "account/wipe/WipeIntent.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"
#include "util/Files.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kelvor::app::WipeIntent {

namespace fs = std::filesystem;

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

} // namespace

fs::path file() {
    return AppDirectories::stateDirectory() / "local-wipe.json";
}

bool record(const WipeRequest& request) {
    const fs::path path = file();
    if (!AppDirectories::createOwnerOnlyDirectories(path.parent_path())) {
        return false;
    }
    try {
        const nlohmann::json body = {
            {"data_directory", request.dataDirectory.string()},
            {"database", request.database.string()},
            {"include_models", request.includeModels},
        };
        // A path that is not UTF-8 cannot be kept as JSON text: dump() throws.
        writeFileAtomically(path, body.dump());
    } catch (const std::exception&) {
        return false;
    }
    return flushFolder(path.parent_path());
}

std::optional<WipeRequest> recorded(const WipeRequest& unreadable) {
    const fs::path path = file();
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) {
        return std::nullopt;
    }
    try {
        const nlohmann::json body = nlohmann::json::parse(readWholeFile(path));
        WipeRequest request{.dataDirectory = body.at("data_directory").get<std::string>(),
                            .database = body.at("database").get<std::string>(),
                            .includeModels = body.at("include_models").get<bool>()};
        if (request.dataDirectory.empty() || request.database.empty()) {
            throw std::invalid_argument("empty path");
        }
        return request;
    } catch (const std::exception&) {
        Log::category("local-wipe")->error("local wipe: the record of an unfinished wipe cannot be read");
        return unreadable;
    }
}

bool clear() {
    std::error_code error;
    fs::remove(file(), error);
    return !fs::exists(fs::symlink_status(file(), error));
}

} // namespace kelvor::app::WipeIntent
