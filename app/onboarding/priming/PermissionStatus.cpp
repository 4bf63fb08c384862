#include "onboarding/priming/PermissionStatus.h"

namespace kelvor::app {

PermissionStatus permissionStatus(MicrophoneAuthorization authorization) {
    switch (authorization) {
    case MicrophoneAuthorization::authorized:
        return PermissionStatus::granted;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied:
        return PermissionStatus::denied;
    case MicrophoneAuthorization::notDetermined:
        break;
    }
    return PermissionStatus::unknown;
}

PermissionStatus permissionStatus(SystemAudioRecordingAuthorization authorization) {
    switch (authorization) {
    case SystemAudioRecordingAuthorization::authorized:
        return PermissionStatus::granted;
    case SystemAudioRecordingAuthorization::denied:
        return PermissionStatus::denied;
    case SystemAudioRecordingAuthorization::notDetermined:
    case SystemAudioRecordingAuthorization::unavailable:
        break;
    }
    return PermissionStatus::unknown;
}

} // namespace kelvor::app
