#include "coordinator/ModelProvisioning.h"

#include "models/speech/WhisperSpeechProvisioning.h"

namespace kelvor::app {

bool WhisperModelProvisioning::allModelsPresent() const {
    return KelvorModelProvisioner::allModelsPresent(WhisperSpeechProvisioning());
}

void WhisperModelProvisioning::provision(const std::function<void(const Progress&)>& progress,
                                         std::stop_token stop) const {
    KelvorModelProvisioner::provision(progress, WhisperSpeechProvisioning(), std::move(stop));
}

} // namespace kelvor::app
