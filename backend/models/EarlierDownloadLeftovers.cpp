#include "models/EarlierDownloadLeftovers.h"

#include "models/ModelSpec.h"

#include <cctype>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view earlierStagingSuffix = ".download";
constexpr std::string_view earlierLockSuffix = ".download.lock";
constexpr std::string_view earlierReplacedInfix = ".replaced-";

// The lower-case text form of a UUID, as earlier versions named set-aside folders.
bool isLowerUuidText(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The registry model `entry` is an earlier version's staging or set-aside
// folder of, if any (the lock file is found by its model).
std::optional<std::string> leftoverFolderOwner(const std::string& entry,
                                               const std::set<std::string>& registry) {
    if (registry.contains(entry)) {
        return std::nullopt;
    }
    if (entry.ends_with(earlierStagingSuffix)) {
        std::string owner = entry.substr(0, entry.size() - earlierStagingSuffix.size());
        if (registry.contains(owner)) {
            return owner;
        }
    }
    const std::size_t infix = entry.rfind(earlierReplacedInfix);
    if (infix != std::string::npos &&
        isLowerUuidText(std::string_view(entry).substr(infix + earlierReplacedInfix.size()))) {
        std::string owner = entry.substr(0, infix);
        if (registry.contains(owner)) {
            return owner;
        }
    }
    return std::nullopt;
}

// An earlier version's download lock, tried once: held for the object's life
// when it was free. A missing lock file is free and is not created.
class EarlierDownloadLock {
public:
    explicit EarlierDownloadLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
        if (fd_ < 0) {
            // No lock file, or something else of that name; a link or an unreadable file is not trusted.
            free_ = errno == ENOENT || errno == EISDIR;
            return;
        }
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            free_ = true; // not a lock an earlier version made
            return;
        }
        held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        free_ = held_;
    }
    EarlierDownloadLock(const EarlierDownloadLock&) = delete;
    EarlierDownloadLock& operator=(const EarlierDownloadLock&) = delete;
    ~EarlierDownloadLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // True when no earlier version holds it (or there is none).
    [[nodiscard]] bool free() const { return free_; }
    // True when it is a lock file this object holds.
    [[nodiscard]] bool held() const { return held_; }

private:
    int fd_;
    bool free_ = false;
    bool held_ = false;
};

} // namespace

void removeEarlierDownloadLeftovers(const fs::path& modelsFolder, std::optional<std::string_view> model) {
    std::set<std::string> registry;
    for (const auto& [key, spec] : supportedModels()) {
        registry.insert(spec.localName);
    }
    std::map<std::string, std::vector<fs::path>> folders; // by registry model
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(modelsFolder, error)) {
        const std::string name = entry.path().filename().string();
        std::optional<std::string> owner = leftoverFolderOwner(name, registry);
        if (owner && (!model || *owner == *model) && entry.is_directory(error) && !entry.is_symlink(error)) {
            folders[*owner].push_back(entry.path());
        } else if (name.ends_with(earlierLockSuffix) && !registry.contains(name)) {
            const std::string lockOwner = name.substr(0, name.size() - earlierLockSuffix.size());
            if (registry.contains(lockOwner) && (!model || lockOwner == *model)) {
                folders[lockOwner]; // its lock alone is left over
            }
        }
    }
    for (const auto& [owner, leftovers] : folders) {
        const fs::path lockFile = modelsFolder / (owner + std::string(earlierLockSuffix));
        const EarlierDownloadLock lock(lockFile);
        if (!lock.free()) {
            continue; // an earlier version is downloading this model now, or the lock is not its file
        }
        std::error_code ignored;
        for (const fs::path& folder : leftovers) {
            fs::remove_all(folder, ignored);
        }
        if (lock.held() && !registry.contains(lockFile.filename().string())) {
            fs::remove(lockFile, ignored);
        }
    }
}

} // namespace kelvor
