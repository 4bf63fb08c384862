#include "platform/paths/AppDataEntries.h"

#include "util/Files.h"
#include "util/Uuid.h"

#include <system_error>

namespace kelvor::AppDataEntries {

namespace fs = std::filesystem;

namespace {

bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The names in `folder` (links not followed); empty when it cannot be read.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// `file` and the temporary files an interrupted atomic write of it left.
bool isFileOrItsTemporary(std::string_view name, std::string_view file) {
    return name == file || isTemporaryFileOf(name, file);
}

} // namespace

bool isWipeFolderName(std::string_view name) {
    if (!name.starts_with(wipeFolderPrefix)) {
        return false;
    }
    const std::string_view id = name.substr(wipeFolderPrefix.size());
    const std::optional<Uuid> parsed = Uuid::parse(id);
    return parsed && parsed->lowerText() == id;
}

std::vector<fs::path> wipeFoldersIn(const fs::path& folder) {
    std::vector<fs::path> folders;
    for (const std::string& name : namesIn(folder)) {
        if (isWipeFolderName(name)) {
            folders.emplace_back(name);
        }
    }
    return folders;
}

std::vector<fs::path> databaseFiles(const fs::path& database) {
    std::vector<fs::path> files{database};
    for (const std::string_view suffix : databaseSidecars) {
        fs::path file = database;
        file += suffix;
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<fs::path> present(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const fs::path& file : databaseFiles(database)) {
        if (entryExists(folder / file)) {
            entries.push_back(file);
        }
    }
    if (entryExists(folder / attachments)) {
        entries.emplace_back(attachments);
    }
    // A link or a file of the capture folder's name is not one Kelvor made.
    const fs::path capture = folder / captureFolder;
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(capture, error))) {
        std::vector<fs::path> kelvors;
        bool othersInside = false;
        for (const std::string& name : namesIn(capture)) {
            if (isFileOrItsTemporary(name, captureConfig) || isFileOrItsTemporary(name, captureExclusions)) {
                kelvors.push_back(fs::path(captureFolder) / name);
            } else {
                othersInside = true;
            }
        }
        if (othersInside) {
            entries.insert(entries.end(), kelvors.begin(), kelvors.end());
        } else {
            entries.emplace_back(captureFolder);
        }
    }
    for (const std::string& name : namesIn(folder)) {
        if (isFileOrItsTemporary(name, backgroundActivities)) {
            entries.emplace_back(name);
        }
    }
    const std::vector<fs::path> wipes = wipeFoldersIn(folder);
    entries.insert(entries.end(), wipes.begin(), wipes.end());
    return entries;
}

} // namespace kelvor::AppDataEntries
