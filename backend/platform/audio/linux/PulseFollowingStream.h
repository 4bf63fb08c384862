#pragma once

#include "platform/audio/AudioDevices.h"
#include "platform/audio/AudioMixer.h"
#include "platform/audio/DeliveredTimeline.h"
#include "runtime/Task.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>
#include <set>
#include <string>
#include <vector>

namespace kelvor {

class PulseConnection;

// Which of the sound server's sources a PulseFollowingStream records, asked
// again on every change the server reports.
class PulseSourceChoice {
public:
    struct Source {
        std::uint32_t key; // the server's index of what the source stands for
        std::string name;  // the source to record
    };
    struct Choice {
        std::vector<Source> open;      // recorded
        std::set<std::uint32_t> mixed; // of those, what is heard
    };

    virtual ~PulseSourceChoice() = default;
    // The server's events that can change the choice.
    [[nodiscard]] virtual pa_subscription_mask_t events() const = 0;
    // Under the connection's lock. Throws AudioDeviceError when the server cannot be asked.
    virtual Choice choose(PulseConnection& connection) = 0;
};

// A capture stream over the PulseAudio protocol that follows the server's
// devices: the sources a PulseSourceChoice names are recorded (each stream
// pinned to its source; one whose source goes ends and is made anew on what
// the choice names then) and handed over in buffers of framesPerBuffer
// frames: mixed (AudioMixer) at the pace of a steady clock, silence included
// while nothing is heard, or as the one source heard delivers them, silence
// filling the time between one source and the next, or a device's time
// suspended (DeliveredTimeline, Options::paced); either way the timeline
// never stops or jumps back. The choice is
// looked at again on every change the server reports, when one of ours ends,
// and twice a second. A lost connection is made again every 100 ms. The stream
// ends through the failure handler (at most once, no buffer after it) after a
// second without a connection, or, when the stream needs a source, after a
// second in which none was recorded. A handler that is held up (a stalled
// disk) loses nothing held up to `holdLimit` when paced: the audio waits here
// and is handed over at once when it returns (as delivered, it waits in the
// server's buffer). Its own thread paces, mixes and delivers; the
// connection's thread receives. Construction and stop() are called by one
// owner; stop() joins both threads and hands over what was heard but not yet
// delivered.
class PulseFollowingStream final : public AudioCaptureStream {
public:
    static constexpr std::chrono::milliseconds reconcileInterval{500};
    static constexpr std::chrono::milliseconds reconnectInterval{100};
    static constexpr std::chrono::milliseconds reconnectLimit{1000};
    static constexpr std::chrono::milliseconds holdLimit{10000};

    struct Options {
        std::string label; // "system audio": in stream names, logs and errors
        // Without a source for a second the stream ends (a microphone); else
        // it records silence (what the computer plays, with no output).
        bool needsSource = false;
        // The start waits until the chosen sources record, throwing their
        // error (a refused stream, no source) instead of starting.
        bool confirmStart = false;
        // Recordings let an idle device sleep (monitors of outputs).
        bool letDevicesSleep = false;
        // Mixed and paced by a steady clock (what the computer plays, from
        // any number of devices). Otherwise the one source heard is handed
        // over as its device delivers it, on the connection's thread, so its
        // own timing is kept (a microphone, which the echo canceller lines up
        // with the far end); the time between one source and the next is
        // silence.
        bool paced = true;
    };

    // Throws AudioDeviceError when the server cannot be reached, or, with
    // confirmStart, when the chosen sources cannot be recorded.
    PulseFollowingStream(AudioFormat format, std::unique_ptr<PulseSourceChoice> choice, Options options,
                         AudioDevices::BufferHandler handler, AudioDevices::FailureHandler onFailure);
    ~PulseFollowingStream() override;
    PulseFollowingStream(const PulseFollowingStream&) = delete;
    PulseFollowingStream& operator=(const PulseFollowingStream&) = delete;

    void stop() override;

private:
    // One source we record, owned here, touched under the connection's lock.
    struct Recording {
        PulseFollowingStream* owner;
        pa_stream* stream = nullptr;
        std::uint32_t key;
        AudioMixer::SourceID source;
        bool ended = false;
        bool mixed = false; // its audio is heard
        bool heard = false; // it has delivered since taken up or woken (handed over as delivered)
    };

    void run(const std::stop_token& stop);
    // Connects and reconciles once; throws AudioDeviceError.
    void connect();
    // Drops the connection with everything recorded through it.
    void disconnect();
    // Keeps the connection and the recordings current; false once the stream has failed.
    bool maintain(std::chrono::steady_clock::time_point now);
    bool fail(const AudioDeviceError& error);
    // Under the lock: matches our recordings to what the choice names now.
    void reconcile();
    void record(const PulseSourceChoice::Source& source);
    void endRecording(Recording& recording);
    void readFrom(Recording& recording);
    // Under the lock: whether a recording of a chosen source is alive.
    [[nodiscard]] bool hearsASource() const;
    // Under the lock: waits until every recording is ready or ended.
    void awaitRecordings();
    // Hands `samples` over in buffers of framesPerBuffer frames, and with
    // `all` a last shorter one; what is left stays in `samples`.
    void handOver(std::vector<float>& samples, bool all);

    const AudioFormat format_;
    const std::unique_ptr<PulseSourceChoice> choice_;
    const Options options_;
    const AudioDevices::BufferHandler handler_;
    const AudioDevices::FailureHandler onFailure_;
    AudioMixer mixer_;
    std::unique_ptr<PulseConnection> connection_;        // the pacing thread, once started
    std::vector<std::unique_ptr<Recording>> recordings_; // under the connection's lock
    AudioMixer::SourceID nextSource_ = 1;                // under the connection's lock
    std::atomic<bool> reconcileWanted_{false};           // set from the connection's thread
    std::chrono::steady_clock::time_point lastReconcile_;
    std::optional<std::chrono::steady_clock::time_point> lostSince_;   // no connection
    std::optional<std::chrono::steady_clock::time_point> silentSince_; // no source, when one is needed
    std::chrono::steady_clock::time_point lastAttempt_;
    // Handed over as delivered: the connection's thread, then stop().
    DeliveredTimeline timeline_;
    std::vector<float> pending_;
    int lastError_ = 0;
    bool failed_ = false; // the failure handler ran (the pacing thread, then stop())
    bool stopped_ = false;
    Task pacer_; // last: stopped and joined before the members above go
};

} // namespace kelvor
