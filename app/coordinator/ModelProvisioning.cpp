#include "coordinator/ModelProvisioning.h"

#include "models/speech/WhisperSpeechProvisioning.h"

namespace kelvor::app {

bool WhisperModelProvisioning::allModelsPresent() const {
    return KelvorModelProvisioner::allModelsPresent(WhisperSpeechProvisioning());
}

void WhisperModelProvisioning::provision(const std::function<void(const Progress&)>& progress) const {
    KelvorModelProvisioner::provision(progress, WhisperSpeechProvisioning());
}

} // namespace kelvor::app
