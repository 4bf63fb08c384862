#pragma once

#include "util/Error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

// Sample rate and channel count of 32-bit float audio, channels interleaved.
struct AudioFormat {
    int sampleRate = 0;
    int channelCount = 0;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A run of interleaved float frames (full scale ±1.0) in one format.
struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples;

    [[nodiscard]] std::size_t frameLength() const noexcept {
        return format.channelCount > 0 ? samples.size() / static_cast<std::size_t>(format.channelCount) : 0;
    }
};

// Why the sound system refused an operation; `code` is the sound server's own
// error number when it gave one, else 0.
class AudioDeviceError : public Error {
public:
    enum class Case {
        accessDenied, // the server refused this client or stream
        noDevice,     // no default device, or one without a usable format
        failed,       // anything else
    };

    AudioDeviceError(Case which, int code, const std::string& text)
        : Error(text), case_(which), code_(code) {}

    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] int code() const noexcept { return code_; }

private:
    Case case_;
    int code_;
};

// Whether the sound server can be reached and offers a real input device (a
// monitor of an output does not count).
enum class AudioInputAvailability { serverUnreachable, noInputDevice, available };

// A running capture stream. stop() ends it: when it returns, the handler has
// run for the last time (a last partial buffer included). Idempotent;
// destruction stops.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;
    virtual void stop() = 0;
};

// The sound system, as meeting recording and call detection use it: the
// default microphone, what the speakers play, and which processes capture
// audio input. Implementations are thread-safe; every call blocks for a round
// trip to the sound server and must not run on the UI thread.
class AudioDevices {
public:
    // Capture streams hand over buffers of this many frames (a last one may be shorter).
    static constexpr std::size_t framesPerBuffer = 1024;
    // Runs on the stream's own thread, one buffer at a time, in order. The
    // stream waits for it: a handler that takes long holds the audio back at
    // the source (the sound server buffers it), not in this process.
    using BufferHandler = std::function<void(AudioBuffer)>;

    virtual ~AudioDevices() = default;

    // Called at most once, on the stream's own thread, when a stream ends for
    // good before stop(); no buffer follows it.
    using FailureHandler = std::function<void(const AudioDeviceError&)>;

    // The default input device's rate and channel count. Throws
    // AudioDeviceError (noDevice without one, with rate 0, or when the default
    // is only the monitor of an output).
    virtual AudioFormat microphoneFormat() = 0;
    // Records the default input device in `format`, at the pace of real time.
    // A new default input is taken up; a stream lost (its device gone, the
    // sound server restarted) is taken up again within a second, with silence
    // for the gap, as is the time an input was suspended. The stream ends,
    // through `onFailure`, only when no input device or no sound server could
    // be had for a second. Throws AudioDeviceError when it cannot start
    // (accessDenied when refused, noDevice without an input device).
    virtual std::unique_ptr<AudioCaptureStream> startMicrophone(AudioFormat format, BufferHandler handler,
                                                                FailureHandler onFailure) = 0;

    // The format in which system audio is recorded (stereo). Throws
    // AudioDeviceError when the sound server cannot be asked; a missing output
    // device is no error.
    virtual AudioFormat systemAudioFormat() = 0;
    // Records what the computer plays, every application's output on whatever
    // output device it plays, mixed in `format`,
    // at the pace of real time: silence while nothing plays, also with no
    // output device at all. Streams and devices that come, move or go are
    // followed; one lost is taken up again within a second. Only when the
    // sound server itself is lost and cannot be reached again within a second
    // does the stream end, through `onFailure`. Throws AudioDeviceError when
    // it cannot start.
    virtual std::unique_ptr<AudioCaptureStream> startSystemAudio(AudioFormat format, BufferHandler handler,
                                                                 FailureHandler onFailure) = 0;

    // Processes running audio input now (a live recording from a real input
    // device, not from a monitor of an output), in the server's order, each
    // once. Throws AudioDeviceError when the server cannot be asked.
    virtual std::vector<std::int32_t> processesCapturingInput() = 0;

    // What the server offers for recording the user's voice. Never throws: a
    // server that cannot be asked is unreachable.
    virtual AudioInputAvailability inputAvailability() = 0;
};

// The platform's sound system (the PulseAudio protocol, which PipeWire desktops serve too).
std::shared_ptr<AudioDevices> platformAudioDevices();

} // namespace kelvor
