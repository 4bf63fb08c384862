#pragma once

#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioMixer.h"
#include "runtime/Task.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pa_stream;

namespace kelvor {

class PulseConnection;

// What the computer plays, as one stream, over the PulseAudio protocol: the
// monitor of the default output device and of every output device an
// application plays to (wherever its stream is moved) is mixed in, except a
// device that a module made to pass its audio on to another one mixed here (a
// combined or filtering output: the other already holds it, and both would
// hear it twice). Every device's monitor is kept open, so a stream that moves
// is heard on its new device at once; an idle device may still sleep. The recordings are mixed (AudioMixer)
// and handed over in buffers of framesPerBuffer frames at the pace of a steady clock, silence included while
// nothing plays or no device exists. The devices are looked at again on every change the server reports (a
// stream or device that comes, moves or goes, a new default), when one of ours ends, and twice a second. When
// the connection itself is lost, it is made again every 100 ms; after a second without one the stream ends
// with AudioDeviceError (its code the server's last error) through the failure handler. Its own thread paces,
// mixes and delivers; the connection's thread receives. Construction and stop() are called by one owner;
// stop() joins both threads.
class PulseSystemAudioStream final : public AudioCaptureStream {
public:
    static constexpr std::chrono::milliseconds reconcileInterval{500};
    static constexpr std::chrono::milliseconds reconnectInterval{100};
    static constexpr std::chrono::milliseconds reconnectLimit{1000};

    // Throws AudioDeviceError when the server cannot be reached.
    PulseSystemAudioStream(AudioFormat format, AudioDevices::BufferHandler handler,
                           AudioDevices::FailureHandler onFailure);
    ~PulseSystemAudioStream() override;
    PulseSystemAudioStream(const PulseSystemAudioStream&) = delete;
    PulseSystemAudioStream& operator=(const PulseSystemAudioStream&) = delete;

    void stop() override;

private:
    // One device's monitor we record, owned here, touched under the connection's lock.
    struct Recording {
        PulseSystemAudioStream* owner;
        pa_stream* stream = nullptr;
        std::uint32_t sink;
        AudioMixer::SourceID source;
        bool ended = false;
        bool mixed = false; // its audio goes into the mix
    };
    struct Output {
        std::uint32_t sink;
        std::string monitor;
    };
    struct Outputs {
        std::vector<Output> all;
        std::set<std::uint32_t> mixed;
    };

    void run(const std::stop_token& stop);
    // Connects and reconciles once; throws AudioDeviceError.
    void connect();
    // Drops the connection with everything recorded through it.
    void disconnect();
    // Keeps the connection and the recordings current; false once the stream has failed.
    bool maintain(std::chrono::steady_clock::time_point now);
    // Under the lock: matches our recordings to the devices there are, and
    // which of them to mix, now.
    void reconcile();
    Outputs outputs();
    void record(const Output& output);
    void endRecording(Recording& recording);
    void readFrom(Recording& recording);

    const AudioFormat format_;
    const AudioDevices::BufferHandler handler_;
    const AudioDevices::FailureHandler onFailure_;
    AudioMixer mixer_;
    std::unique_ptr<PulseConnection> connection_;        // the pacing thread, once started
    std::vector<std::unique_ptr<Recording>> recordings_; // under the connection's lock
    AudioMixer::SourceID nextSource_ = 1;                // under the connection's lock
    std::atomic<bool> reconcileWanted_{false};           // set from the connection's thread
    std::chrono::steady_clock::time_point lastReconcile_;
    std::optional<std::chrono::steady_clock::time_point> lostSince_;
    std::chrono::steady_clock::time_point lastAttempt_;
    int lastError_ = 0;
    bool stopped_ = false;
    Task pacer_; // last: stopped and joined before the members above go
};

} // namespace kelvor
