#pragma once

#include "platform/audio/AudioDevices.h"

namespace kelvor {

// AudioDevices over the PulseAudio client library's threaded main loop (also
// served by PipeWire desktops through pipewire-pulse). Each call and each
// stream has its own connection, so a stream's callbacks never wait for
// another's. Both capture streams are PulseFollowingStream: the microphone
// follows the default input device, system audio every output. Thread-safe.
class PulseAudioDevices final : public AudioDevices {
public:
    AudioFormat microphoneFormat() override;
    std::unique_ptr<AudioCaptureStream> startMicrophone(AudioFormat format, BufferHandler handler,
                                                        FailureHandler onFailure) override;
    AudioFormat systemAudioFormat() override;
    std::unique_ptr<AudioCaptureStream> startSystemAudio(AudioFormat format, BufferHandler handler,
                                                         FailureHandler onFailure) override;
    std::vector<std::int32_t> processesCapturingInput() override;
    AudioInputAvailability inputAvailability() override;
};

} // namespace kelvor
