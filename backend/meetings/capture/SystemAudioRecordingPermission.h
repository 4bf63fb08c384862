#pragma once

#include <functional>
#include <optional>

namespace kelvor {

enum class SystemAudioRecordingAuthorization { authorized, denied, notDetermined, unavailable };

// The system-audio recording permission of a desktop privacy service. Linux
// desktops have none (what the speakers play is open to every client of the
// sound server), so the process-wide resolution finds no functions: status is
// `unavailable`, request answers false without asking, and the capture gate
// lets the recording try. With functions (tests), preflight answers 0
// (authorised), 1 (denied) or anything else (not yet determined), and request
// calls its completion with the user's answer, possibly from another thread
// and, from a faulty service, more than once: only the first answer counts
// (a later one is logged, category "meetings.system_audio_permission").
class SystemAudioRecordingPermission {
public:
    struct Functions {
        std::function<int()> preflight;
        std::function<void(std::function<void(bool granted)>)> request;
    };

    explicit SystemAudioRecordingPermission(std::optional<Functions> functions);

    // The platform's permission, resolved once per process.
    static SystemAudioRecordingPermission& platform();

    [[nodiscard]] SystemAudioRecordingAuthorization status() const;
    // Blocks until the service answers; false without a service.
    [[nodiscard]] bool request() const;
    // Throws MeetingCaptureError::systemAudioPermissionDenied when refused.
    void ensureSystemAudioPermission() const;

private:
    std::optional<Functions> functions_;
};

} // namespace kelvor
