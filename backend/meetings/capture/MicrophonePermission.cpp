#include "meetings/capture/MicrophonePermission.h"

#include "runtime/Log.h"

#include <utility>

namespace kelvor {

MicrophonePermission::MicrophonePermission(std::shared_ptr<AudioDevices> devices,
                                           std::shared_ptr<Clock> clock)
    : devices_(std::move(devices)), clock_(std::move(clock)) {}

const std::shared_ptr<MicrophonePermission>& MicrophonePermission::platform() {
    static const auto permission =
        std::make_shared<MicrophonePermission>(platformAudioDevices(), Clock::steady());
    return permission;
}

MicrophoneAuthorization MicrophonePermission::status() const {
    switch (devices_->inputAvailability()) {
    case AudioInputAvailability::available:
        return MicrophoneAuthorization::authorized;
    case AudioInputAvailability::noInputDevice:
        return MicrophoneAuthorization::denied;
    case AudioInputAvailability::serverUnreachable:
        break;
    }
    return MicrophoneAuthorization::notDetermined;
}

bool MicrophonePermission::request() const {
    try {
        const AudioFormat format = devices_->microphoneFormat();
        auto stream = devices_->startMicrophone(format, [](AudioBuffer) {}, {});
        clock_->sleepFor(holdLength, {});
        stream->stop();
        return true;
    } catch (const AudioDeviceError& error) {
        Log::category("meetings.microphone_permission")
            ->info("microphone could not be opened: {}", error.what());
        return false;
    }
}

} // namespace kelvor
