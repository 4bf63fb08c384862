#include "meetings/capture/SystemAudioRecordingPermission.h"

#include "meetings/capture/MeetingCaptureError.h"
#include "runtime/Log.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvor {

namespace {

// Completes a request exactly once.
struct ResumeGuard {
    std::mutex lock;
    std::condition_variable answered;
    bool claimed = false;
    bool granted = false;
};

} // namespace

SystemAudioRecordingPermission::SystemAudioRecordingPermission(std::optional<Functions> functions)
    : functions_(std::move(functions)) {}

SystemAudioRecordingPermission& SystemAudioRecordingPermission::platform() {
    static SystemAudioRecordingPermission permission(std::nullopt);
    return permission;
}

SystemAudioRecordingAuthorization SystemAudioRecordingPermission::status() const {
    if (!functions_) {
        return SystemAudioRecordingAuthorization::unavailable;
    }
    switch (functions_->preflight()) {
    case 0:
        return SystemAudioRecordingAuthorization::authorized;
    case 1:
        return SystemAudioRecordingAuthorization::denied;
    default:
        return SystemAudioRecordingAuthorization::notDetermined;
    }
}

bool SystemAudioRecordingPermission::request() const {
    if (!functions_) {
        return false;
    }
    auto guard = std::make_shared<ResumeGuard>();
    functions_->request([guard](bool granted) {
        {
            const std::lock_guard lock(guard->lock);
            if (guard->claimed) {
                Log::category("meetings.system_audio_permission")
                    ->error("system audio permission request replied more than once, ignoring");
                return;
            }
            guard->claimed = true;
            guard->granted = granted;
        }
        guard->answered.notify_all();
    });
    std::unique_lock lock(guard->lock);
    guard->answered.wait(lock, [&] { return guard->claimed; });
    return guard->granted;
}

void SystemAudioRecordingPermission::ensureSystemAudioPermission() const {
    if (!functions_) {
        return;
    }
    const int answer = functions_->preflight();
    if (answer == 0) {
        return;
    }
    if (answer == 1 || !request()) {
        throw MeetingCaptureError::systemAudioPermissionDenied();
    }
}

} // namespace kelvor
