#pragma once

#include "models/KelvorModelProvisioner.h"

#include <functional>
#include <stop_token>

namespace kelvor::app {

// Whether the on-device models are in place, and fetching the missing ones.
class ModelProvisioning {
public:
    using Progress = KelvorModelProvisioner::Progress;
    virtual ~ModelProvisioning() = default;
    // Quick: looks at the models folder.
    [[nodiscard]] virtual bool allModelsPresent() const = 0;
    // Blocks until every model is there; `progress` is called on the calling
    // thread; fails with the first download's error, or CancelledError once
    // `stop` fires.
    virtual void provision(const std::function<void(const Progress&)>& progress,
                           std::stop_token stop) const = 0;
};

// The registry's models with the speech model of the Whisper backend.
class WhisperModelProvisioning final : public ModelProvisioning {
public:
    [[nodiscard]] bool allModelsPresent() const override;
    void provision(const std::function<void(const Progress&)>& progress, std::stop_token stop) const override;
};

} // namespace kelvor::app
