#pragma once

#include "meetings/capture/MicrophonePermission.h"
#include "meetings/capture/SystemAudioRecordingPermission.h"

namespace kelvor::app {

// A permission as the priming rows show it: not asked yet (or unreadable),
// granted, or refused.
enum class PermissionStatus { unknown, granted, denied };

PermissionStatus permissionStatus(MicrophoneAuthorization authorization);
PermissionStatus permissionStatus(SystemAudioRecordingAuthorization authorization);

} // namespace kelvor::app
