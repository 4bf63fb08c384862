#include "account/wipe/WipeFolder.h"

#include "platform/paths/AppDataEntries.h"
#include "platform/paths/AppDirectories.h"

#include <cerrno>
#include <cstdio>

namespace kelvor::app::WipeFolder {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

bool renameOver(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    // A folder an earlier try of this wipe moved there: both are the wipe's.
    if (errno == EEXIST || errno == ENOTEMPTY) {
        deleteTree(to);
        return std::rename(from.c_str(), to.c_str()) == 0;
    }
    return false;
}

} // namespace

fs::path in(const fs::path& folder, const std::string& id) {
    return folder / (std::string(AppDataEntries::wipeFolderPrefix) + id);
}

bool moveInto(const fs::path& folder, const std::vector<fs::path>& entries, const fs::path& wipeFolder) {
    bool moved = true;
    for (const fs::path& entry : entries) {
        const fs::path from = folder / entry;
        if (from == wipeFolder || !present(from)) {
            continue;
        }
        const fs::path to = wipeFolder / entry;
        if (AppDirectories::createOwnerOnlyDirectories(to.parent_path()) && renameOver(from, to)) {
            continue;
        }
        moved = deleteTree(from) && moved;
    }
    return moved;
}

bool deleteTree(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        return true;
    }
    if (fs::is_directory(status)) {
        // Listed first: a folder is not changed while it is read.
        std::vector<fs::path> children;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            children.push_back(it->path());
        }
        for (const fs::path& child : children) {
            deleteTree(child);
        }
    }
    fs::remove(path, error);
    return !present(path);
}

} // namespace kelvor::app::WipeFolder
