#pragma once

#include "platform/audio/AudioDevices.h"
#include "runtime/Clock.h"

#include <chrono>
#include <memory>

namespace kelvor {

// The capture-device authorization of the microphone, in the platform's
// vocabulary.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// Whether Kelvor may record the user's voice. Linux has no per-application
// grant: what decides is the sound server. Its status is authorized when the
// server answers and offers a real input device, denied when it offers none,
// and not determined when it cannot be reached. A request opens the default
// input device for `holdLength` and closes it again: it answers true when the
// device opened. Both block for round trips to the server (the request also
// for the hold): never on the UI thread. Thread-safe; never throws.
class MicrophonePermission {
public:
    static constexpr std::chrono::milliseconds holdLength{200};

    MicrophonePermission(std::shared_ptr<AudioDevices> devices, std::shared_ptr<Clock> clock);

    // The platform's sound system on the real clock, one per process.
    static const std::shared_ptr<MicrophonePermission>& platform();

    [[nodiscard]] MicrophoneAuthorization status() const;
    [[nodiscard]] bool request() const;

private:
    const std::shared_ptr<AudioDevices> devices_;
    const std::shared_ptr<Clock> clock_;
};

} // namespace kelvor
