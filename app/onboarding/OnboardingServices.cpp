#include "onboarding/OnboardingServices.h"

#include <QThreadPool>

namespace kelvor::app {

OnboardingServices OnboardingServices::standard(BackendCoordinator& backend) {
    // The platform permission lives for the whole process; the pointer only lends it.
    const std::shared_ptr<const SystemAudioRecordingPermission> systemAudio(
        std::shared_ptr<void>(), &SystemAudioRecordingPermission::platform());
    return {backend, MicrophonePermission::platform(), systemAudio, &openDesktopSettings,
            QThreadPool::globalInstance()};
}

} // namespace kelvor::app
