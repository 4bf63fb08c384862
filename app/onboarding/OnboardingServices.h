#pragma once

#include "meetings/capture/MicrophonePermission.h"
#include "meetings/capture/SystemAudioRecordingPermission.h"
#include "onboarding/priming/DesktopSettings.h"

#include <functional>
#include <memory>

class QThreadPool;

namespace kelvor::app {

class BackendCoordinator;

// What the onboarding screens reach beyond themselves: the coordinator (the
// profile, the accessibility layer and its opt-in, the timer queue), the two
// audio permissions, the desktop's settings and the worker pool on which every
// blocking check runs. The referenced objects outlive the screens.
struct OnboardingServices {
    BackendCoordinator& backend;
    std::shared_ptr<const MicrophonePermission> microphone;
    std::shared_ptr<const SystemAudioRecordingPermission> systemAudio;
    std::function<void(DesktopSettingsPane)> openSettings;
    QThreadPool* pool = nullptr;

    // The platform's permissions and settings programs, Qt's global pool.
    static OnboardingServices standard(BackendCoordinator& backend);
};

} // namespace kelvor::app
