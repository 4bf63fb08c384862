#pragma once

#include "platform/audio/linux/PulseFollowingStream.h"

#include <optional>

namespace kelvor {

// The default source, when it is a real input (not the monitor of an output).
struct PulseInput {
    std::uint32_t index;
    std::string name;
    pa_sample_spec spec;
};
// Under the connection's lock. Throws AudioDeviceError when the server cannot be asked.
std::optional<PulseInput> defaultPulseInput(PulseConnection& connection);

// What the computer plays: the monitor of the default output device and of
// every output device an application plays to (wherever its stream is moved)
// is mixed in, except a device that a module made to pass its audio on to
// another one mixed here (a combined or filtering output: the other already
// holds it, and both would hear it twice). Every device's monitor is kept
// open, so a stream that moves is heard on its new device at once.
class PulseSystemAudioChoice final : public PulseSourceChoice {
public:
    [[nodiscard]] pa_subscription_mask_t events() const override;
    Choice choose(PulseConnection& connection) override;
};

// The user's microphone: the default source while it is a real input (the
// monitor of an output is none: it would take what the computer plays for
// the user's voice); nothing otherwise.
class PulseMicrophoneChoice final : public PulseSourceChoice {
public:
    [[nodiscard]] pa_subscription_mask_t events() const override;
    Choice choose(PulseConnection& connection) override;
};

} // namespace kelvor
