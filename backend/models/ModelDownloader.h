#pragma once

#include "models/HubClient.h"
#include "util/Error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kelvor {

class DownloaderError : public Error {
public:
    enum class Case { modelNotFound, invalidHubID };
    static DownloaderError modelNotFound(const std::string& name, const std::string& path);
    static DownloaderError invalidHubID(const std::string& hubID);

    [[nodiscard]] Case kind() const noexcept { return kind_; }
    // The name and path (modelNotFound) or the hub id (invalidHubID; path empty).
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    friend bool operator==(const DownloaderError& a, const DownloaderError& b) {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.path_ == b.path_;
    }

private:
    DownloaderError(Case kind, std::string name, std::string path, const std::string& message)
        : Error(message), kind_(kind), name_(std::move(name)), path_(std::move(path)) {}
    Case kind_;
    std::string name_;
    std::string path_;
};

// Puts hub model repositories into the models folder, one folder per model
// ("<models>/<localName>"), through a staging folder
// "<model-downloads>/staging/<localName>" that is renamed into place only when
// complete; nothing but models is ever written into the models folder. One
// download per model at a time: a per-name mutex in the process and an
// exclusive flock on "<model-downloads>/locks/<localName>" across processes. All operations are static,
// blocking and safe from any thread.
class ModelDownloader {
public:
    using ProgressCallback = std::function<void(const std::string&)>;

    // "models" under the caches folder ($XDG_CACHE_HOME/Kelvor); the caches
    // folder is created (0700 when created here) on every call, as the
    // environment decides where it is.
    [[nodiscard]] static std::filesystem::path modelsDirectory();
    // "model-downloads" beside it: staging folders, locks and replaced folders.
    [[nodiscard]] static std::filesystem::path downloadWorkDirectory();

    // Whether the model folder holds a ".safetensors" file, directly or up to
    // five levels down, and every such file is whole (its header parses and
    // its tensors lie inside it). Never fails.
    [[nodiscard]] static bool isDownloaded(std::string_view localName);

    // The model's folder, downloading the repository at "main" when it is not
    // there yet (a folder whose weights are damaged is replaced). Every file is
    // checked against the hub's listing before the folder is put in place.
    // Fails with DownloaderError, HubError, HttpError, a file-system error or
    // CancelledError; a failed attempt leaves no staging folder and no model folder.
    static std::filesystem::path ensureDownloaded(std::string_view hubID,
                                                  const std::optional<std::string>& localName = std::nullopt,
                                                  const ProgressCallback& progress = {},
                                                  std::stop_token stop = {});

    // Removes what earlier versions left in the models folder while they
    // downloaded registry models (removeEarlierDownloadLeftovers); a download
    // also does so for its own model first. The composition root calls it once
    // at start. Never fails.
    static void removeEarlierDownloadLeftovers();

    // Downloads the repository at "main" into `destination` (which must exist).
    static void fetchSnapshot(std::string_view hubID, const std::filesystem::path& destination,
                              std::stop_token stop = {});

    // Compiled speech-model bundles do not exist on this platform: these keep
    // their contracts and never find one.
    [[nodiscard]] static std::optional<std::filesystem::path>
    coreMLBundleDirectory(std::string_view folderName, std::string_view variant);
    [[nodiscard]] static std::optional<std::filesystem::path>
    findCoreMLBundle(const std::filesystem::path& folder, const std::optional<std::string>& variant,
                     int depth);
    [[nodiscard]] static bool containsCoreMLModel(const std::filesystem::path& folder);

    // The hub client every download uses; absent: one over libcurl at
    // HubClient::endpointFromEnvironment(), made per download. Thread-safe.
    static void setHubClientOverride(std::shared_ptr<const HubClient> client);
    // The client downloads use (the override when set), for single-file fetches.
    [[nodiscard]] static std::shared_ptr<const HubClient> sharedHubClient();
};

} // namespace kelvor
