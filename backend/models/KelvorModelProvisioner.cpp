#include "models/KelvorModelProvisioner.h"

#include "models/HubClient.h"
#include "models/ModelDownloader.h"
#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kelvor {

namespace {

std::optional<ModelSpec> defaultFor(std::string_view role) {
    try {
        return ModelSpec::defaultForRole(role);
    } catch (const ModelRoleNotFound&) {
        return std::nullopt;
    }
}

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isPresent(const std::string& hubID) {
    const auto spec = ModelSpec::forHubID(hubID);
    return spec && ModelDownloader::isDownloaded(spec->localName);
}

// Runs one download on a task of its own and waits for it; its error is rethrown.
template <class F> void runDownload(F&& body) {
    Task task = spawn(std::forward<F>(body));
    task.join();
}

} // namespace

bool DownloadedSpeechModel::isSpeechBundlePresent() const {
    const auto spec = defaultFor("speech");
    return spec && ModelDownloader::isDownloaded(spec->localName);
}

void DownloadedSpeechModel::downloadSpeechBundle() const {
    const auto spec = defaultFor("speech");
    if (!spec) {
        throw ModelRoleNotFound("speech");
    }
    ModelDownloader::ensureDownloaded(spec->hubID, spec->localName);
}

std::vector<std::string> KelvorModelProvisioner::requiredModels() {
    std::vector<std::string> ids;
    for (const std::string_view role : {"embedding", "vision", "heavy"}) {
        if (const auto spec = defaultFor(role); spec && std::ranges::find(ids, spec->hubID) == ids.end()) {
            ids.push_back(spec->hubID);
        }
    }
    return ids;
}

bool KelvorModelProvisioner::allModelsPresent(const SpeechModelProvisioning& speech) {
    for (const std::string& hubID : requiredModels()) {
        if (!isPresent(hubID)) {
            return false;
        }
    }
    return speech.isSpeechBundlePresent();
}

std::string KelvorModelProvisioner::progressLabel(const ModelSpec& spec) {
    const auto end = std::ranges::find_if_not(spec.localName, isASCIILetter);
    std::string word(spec.localName.begin(), end);
    if (word.empty()) {
        word = "on-device";
    } else {
        std::ranges::transform(word, word.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    }
    std::string kind = "text";
    if (spec.role == "vision") {
        kind = "visual";
    } else if (spec.role == "embedding") {
        kind = "embedding";
    } else if (spec.role == "speech") {
        kind = "audio";
    }
    return word + " " + kind + " model";
}

void KelvorModelProvisioner::provision(const std::function<void(const Progress&)>& progress,
                                       const SpeechModelProvisioning& speech, std::stop_token stop) {
    const auto checkStop = [&stop] {
        if (stop.stop_requested()) {
            throw CancelledError();
        }
    };
    const auto report = [&](std::string message, std::int64_t completed, std::int64_t total) {
        if (progress) {
            progress(Progress{std::move(message), completed, total});
        }
    };
    const std::vector<std::string> required = requiredModels();
    const bool speechPresent = speech.isSpeechBundlePresent();
    const auto total = static_cast<std::int64_t>(required.size()) + 1;
    std::int64_t completed = speechPresent ? 1 : 0;
    completed += static_cast<std::int64_t>(std::ranges::count_if(required, isPresent));
    report("Preparing on-device models…", completed, total);

    for (const std::string& hubID : required) {
        if (isPresent(hubID)) {
            continue;
        }
        const auto spec = ModelSpec::forHubID(hubID);
        const std::string label = spec ? progressLabel(*spec) : hubIDLastComponent(hubID);
        checkStop();
        report("Downloading " + label + "…", completed, total);
        runDownload([&hubID, &stop] {
            const auto row = ModelSpec::forHubID(hubID);
            if (!row) {
                throw DownloaderError::invalidHubID(hubID);
            }
            if (!ModelDownloader::isDownloaded(row->localName)) {
                ModelDownloader::ensureDownloaded(row->hubID, row->localName, {}, stop);
            }
        });
        ++completed;
        report("Downloaded " + label, completed, total);
    }

    const auto speechSpec = defaultFor("speech");
    const std::string speechLabel = speechSpec ? progressLabel(*speechSpec) : "audio model";
    if (!speechPresent) {
        checkStop();
        report("Downloading " + speechLabel + "…", completed, total);
        runDownload([&speech] { speech.downloadSpeechBundle(); });
        ++completed;
        report("Downloaded " + speechLabel, completed, total);
    }
    report("On-device models ready", total, total);
}

} // namespace kelvor
