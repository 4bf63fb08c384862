#include "models/speech/WhisperSpeechProvisioning.h"

#include "models/speech/WhisperKitBackend.h"

namespace kelvor {

bool WhisperSpeechProvisioning::isSpeechBundlePresent() const {
    return WhisperKitBackend::isSpeechBundlePresent();
}

void WhisperSpeechProvisioning::downloadSpeechBundle() const {
    WhisperKitBackend::downloadSpeechBundle();
}

} // namespace kelvor
