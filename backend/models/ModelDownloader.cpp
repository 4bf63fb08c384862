#include "models/ModelDownloader.h"

#include "models/EarlierDownloadLeftovers.h"
#include "models/SafetensorsCheck.h"
#include "platform/paths/AppDirectories.h"
#include "platform/random/SecureRandom.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

std::mutex overrideMutex;
std::shared_ptr<const HubClient> hubClientOverride;

std::shared_ptr<const HubClient> hubClient() {
    {
        const std::lock_guard lock(overrideMutex);
        if (hubClientOverride) {
            return hubClientOverride;
        }
    }
    return std::make_shared<const HubClient>(HubClient::fromEnvironment());
}

// A name that is one plain path component.
bool isSafeFolderName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

// Appends the files with the extension, skipping hidden entries, down to
// `depth` levels of subfolders.
void collectWithExtension(const fs::path& folder, std::string_view extension, int depth,
                          std::vector<fs::path>& found) {
    if (depth < 0) {
        return;
    }
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        const std::string pathExtension = entry.path().extension().string();
        if (pathExtension.size() > 1 && std::string_view(pathExtension).substr(1) == extension) {
            found.push_back(entry.path());
        } else if (entry.is_directory(error)) {
            collectWithExtension(entry.path(), extension, depth - 1, found);
        }
    }
}

std::shared_ptr<std::mutex> nameMutex(const std::string& name) {
    static std::mutex tableMutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> table;
    const std::lock_guard lock(tableMutex);
    auto& slot = table[name];
    if (!slot) {
        slot = std::make_shared<std::mutex>();
    }
    return slot;
}

// An exclusive flock held for the object's life.
class FileLock {
public:
    explicit FileLock(const fs::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) {
            throw fs::filesystem_error("could not open the download lock", path,
                                       std::error_code(errno, std::generic_category()));
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int saved = errno;
                ::close(fd_);
                throw fs::filesystem_error("could not lock the download", path,
                                           std::error_code(saved, std::generic_category()));
            }
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { ::close(fd_); }

private:
    int fd_;
};

void report(const ModelDownloader::ProgressCallback& progress, const std::string& text) {
    if (progress) {
        progress(text);
    }
}

} // namespace

DownloaderError DownloaderError::modelNotFound(const std::string& name, const std::string& path) {
    return DownloaderError(Case::modelNotFound, name, path, "Model '" + name + "' not found at " + path);
}

DownloaderError DownloaderError::invalidHubID(const std::string& hubID) {
    return DownloaderError(Case::invalidHubID, hubID, "",
                           "Invalid Hugging Face repository id: '" + hubID + "'");
}

fs::path ModelDownloader::modelsDirectory() {
    return AppDirectories::directory(AppDirectories::cachesDirectory(), {"models"});
}

fs::path ModelDownloader::downloadWorkDirectory() {
    return AppDirectories::directory(AppDirectories::cachesDirectory(), {"model-downloads"});
}

bool ModelDownloader::isDownloaded(std::string_view localName) {
    if (!isSafeFolderName(localName)) {
        return false;
    }
    const fs::path folder = modelsDirectory() / std::string(localName);
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return false;
    }
    fs::directory_iterator entries(folder, error);
    if (error) {
        return false;
    }
    std::vector<fs::path> weights;
    for (const fs::directory_entry& entry : entries) {
        if (entry.path().filename().string().ends_with(".safetensors")) {
            weights.push_back(entry.path());
        } else if (!entry.path().filename().string().starts_with('.') && entry.is_directory(error)) {
            collectWithExtension(entry.path(), "safetensors", 3, weights);
        }
    }
    // Weights cut short or replaced by something else (an error page, an
    // empty file) make the model not downloaded, so the next try fetches it again.
    return !weights.empty() && std::ranges::all_of(weights, isCompleteSafetensors);
}

fs::path ModelDownloader::ensureDownloaded(std::string_view hubID,
                                           const std::optional<std::string>& localName,
                                           const ProgressCallback& progress, std::stop_token stop) {
    const std::string name = localName && !localName->empty() ? *localName : hubIDLastComponent(hubID);
    if (!isSafeFolderName(name)) {
        throw DownloaderError::invalidHubID(std::string(hubID));
    }
    const fs::path models = modelsDirectory();
    const fs::path target = models / name;
    if (isDownloaded(name)) {
        report(progress, name + ": already downloaded at " + target.string());
        return target;
    }
    if (!AppDirectories::createOwnerOnlyDirectories(models)) {
        throw fs::filesystem_error("could not create the models folder", models,
                                   std::make_error_code(std::errc::io_error));
    }

    // Staging folders, locks and replaced folders live beside the models
    // folder, never in it: no model's name can collide with them.
    const fs::path work = downloadWorkDirectory();
    for (const char* part : {"staging", "locks", "replaced"}) {
        if (!AppDirectories::createOwnerOnlyDirectories(work / part)) {
            throw fs::filesystem_error("could not create the model download folder", work / part,
                                       std::make_error_code(std::errc::io_error));
        }
    }
    const auto mutex = nameMutex(name);
    const std::lock_guard inProcess(*mutex);
    const FileLock acrossProcesses(work / "locks" / name);
    // Another download of this model may have finished while this one waited.
    if (isDownloaded(name)) {
        report(progress, name + ": already downloaded at " + target.string());
        return target;
    }

    kelvor::removeEarlierDownloadLeftovers(models, name);
    const fs::path staging = work / "staging" / name;
    std::error_code ignored;
    // A staging folder left by a killed process is never trusted.
    fs::remove_all(staging, ignored);
    report(progress, "Downloading " + std::string(hubID) + " → " + target.string() + " ...");
    try {
        fs::create_directory(staging);
        fs::permissions(staging, fs::perms::owner_all, fs::perm_options::replace);
        fetchSnapshot(hubID, staging, stop);
        std::vector<fs::path> weights;
        collectWithExtension(staging, "safetensors", 5, weights);
        if (weights.empty()) {
            throw HubError(HubError::Case::fileNotFound,
                           "Model repository '" + std::string(hubID) + "' holds no safetensors weights");
        }
        // A folder of that name without whole weights is moved aside, then removed.
        fs::path aside;
        if (fs::symlink_status(target, ignored).type() != fs::file_type::not_found) {
            aside = work / "replaced" / randomUuid().lowerText();
            fs::rename(target, aside);
        }
        fs::rename(staging, target);
        if (!aside.empty()) {
            fs::remove_all(aside, ignored);
        }
    } catch (...) {
        fs::remove_all(staging, ignored);
        throw;
    }
    report(progress, name + ": download complete → " + target.string());
    return target;
}

void ModelDownloader::removeEarlierDownloadLeftovers() {
    try {
        kelvor::removeEarlierDownloadLeftovers(modelsDirectory());
    } catch (...) {
        // The caches folder could not be made: there is nothing to clean either.
    }
}

void ModelDownloader::fetchSnapshot(std::string_view hubID, const fs::path& destination,
                                    std::stop_token stop) {
    const auto repository = HubRepositoryID::parse(hubID);
    if (!repository) {
        throw DownloaderError::invalidHubID(std::string(hubID));
    }
    hubClient()->snapshot(*repository, "main", destination, {}, {}, std::move(stop));
}

std::optional<fs::path> ModelDownloader::coreMLBundleDirectory(std::string_view, std::string_view) {
    return std::nullopt;
}

std::optional<fs::path> ModelDownloader::findCoreMLBundle(const fs::path&, const std::optional<std::string>&,
                                                          int) {
    return std::nullopt;
}

bool ModelDownloader::containsCoreMLModel(const fs::path&) {
    return false;
}

std::shared_ptr<const HubClient> ModelDownloader::sharedHubClient() {
    return hubClient();
}

void ModelDownloader::setHubClientOverride(std::shared_ptr<const HubClient> client) {
    const std::lock_guard lock(overrideMutex);
    hubClientOverride = std::move(client);
}

} // namespace kelvor
