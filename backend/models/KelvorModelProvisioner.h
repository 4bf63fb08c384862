#pragma once

#include "models/ModelSpec.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

// What provisioning needs of the speech side: whether the speech model is
// ready, and fetching what is missing of it.
class SpeechModelProvisioning {
public:
    virtual ~SpeechModelProvisioning() = default;
    [[nodiscard]] virtual bool isSpeechBundlePresent() const = 0;
    // Blocks until done; fails with the download's error.
    virtual void downloadSpeechBundle() const = 0;
};

// The default speech side until the speech backend provides its own: the
// registry's default speech model counts as present when its weights are in
// the models folder, and is fetched through ModelDownloader.
class DownloadedSpeechModel final : public SpeechModelProvisioning {
public:
    [[nodiscard]] bool isSpeechBundlePresent() const override;
    void downloadSpeechBundle() const override;
};

// Decides whether the models the app needs are on disk and downloads the
// missing ones, one after the other, reporting progress. Stateless: every
// call starts again from what is on disk.
class KelvorModelProvisioner {
public:
    struct Progress {
        std::string message;
        std::int64_t completedModels = 0;
        std::int64_t totalModels = 0;
        [[nodiscard]] double fraction() const {
            return totalModels <= 0 ? 1.0
                                    : static_cast<double>(completedModels) / static_cast<double>(totalModels);
        }
        friend bool operator==(const Progress&, const Progress&) = default;
    };

    // The hub ids of the default embedding, vision and heavy models, in that
    // order, without repeats; a role without a row is skipped.
    [[nodiscard]] static std::vector<std::string> requiredModels();
    [[nodiscard]] static bool
    allModelsPresent(const SpeechModelProvisioning& speech = DownloadedSpeechModel());
    // Calls `progress` on the calling thread; fails with the first download's
    // error, or CancelledError once `stop` fires (a model being fetched is
    // abandoned; finished ones stay).
    static void provision(const std::function<void(const Progress&)>& progress,
                          const SpeechModelProvisioning& speech = DownloadedSpeechModel(),
                          std::stop_token stop = {});
    // "Qwen text model", "Whisper audio model", …
    [[nodiscard]] static std::string progressLabel(const ModelSpec& spec);
};

} // namespace kelvor
