#pragma once

#include "platform/audio/AudioDevices.h"

namespace kelvor {

// AudioDevices over the PulseAudio client library's threaded main loop (also
// served by PipeWire desktops through pipewire-pulse). Each call and each
// stream has its own connection, so a stream's callbacks never wait for
// another's. The microphone is a record stream on the default source; system
// audio is PulseSystemAudioStream. Thread-safe.
class PulseAudioDevices final : public AudioDevices {
public:
    AudioFormat microphoneFormat() override;
    std::unique_ptr<AudioCaptureStream> startMicrophone(AudioFormat format, BufferHandler handler) override;
    AudioFormat systemAudioFormat() override;
    std::unique_ptr<AudioCaptureStream> startSystemAudio(AudioFormat format, BufferHandler handler,
                                                         FailureHandler onFailure) override;
    std::vector<std::int32_t> processesCapturingInput() override;
    AudioInputAvailability inputAvailability() override;
};

} // namespace kelvor
