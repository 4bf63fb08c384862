#pragma once

#include "models/KelvorModelProvisioner.h"

namespace kelvor {

// First-launch provisioning of the speech model through the Whisper backend: present when the
// weights, config and vocabulary are in the models folder; downloading fetches what is missing.
class WhisperSpeechProvisioning final : public SpeechModelProvisioning {
public:
    [[nodiscard]] bool isSpeechBundlePresent() const override;
    void downloadSpeechBundle() const override;
};

} // namespace kelvor
