#pragma once

#include "meetings/transcription/MeetingTranscriptionWorker.h"
#include "runtime/WakeLoop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvor {

// Keeps meeting transcription going in the background: one WakeLoop that
// parks while idle and, when woken, warms the speech backend up (first time,
// and again after a failed warm-up) and runs one burst of the worker over
// every meeting. Wakes during a burst collapse into one more burst; a burst
// that reaches the limit leaves the rest for the next wake. After a burst the
// error texts go to onError (joined by line feeds) and, when a chunk was
// transcribed, onDrained is called. A failed warm-up or burst is logged,
// recorded (failed 1) and reported; the loop parks again. stop() is final and
// waits for the burst under way to finish. Thread-safe; the callbacks run on
// the loop's thread, never under the runtime's lock.
class MeetingTranscriptionRuntime {
public:
    using PipelineReady = MeetingTranscriptionWorker::PipelineReady;
    using Drained = std::function<void()>;
    using ErrorHandler = std::function<void(const std::string&)>;

    static constexpr double leaseTimeoutSeconds = 1800.0;

    struct Configuration {
        std::shared_ptr<MemoryRepository> repository;
        std::shared_ptr<SpeechToTextBackend> speechBackend;
        std::shared_ptr<const DiarizationTracks> tracks;
        PipelineReady onPipelineReady;
        Drained onDrained;
        std::int64_t burstLimit = 50;
        std::shared_ptr<const WallClock> clock; // absent: the system clock
    };

    explicit MeetingTranscriptionRuntime(Configuration configuration);
    ~MeetingTranscriptionRuntime();
    MeetingTranscriptionRuntime(const MeetingTranscriptionRuntime&) = delete;
    MeetingTranscriptionRuntime& operator=(const MeetingTranscriptionRuntime&) = delete;

    void setOnError(ErrorHandler handler);
    [[nodiscard]] bool isRunning() const;
    // Bursts run to their end so far (inspection).
    [[nodiscard]] std::uint64_t completedBursts() const { return loop_.completedBursts(); }
    [[nodiscard]] std::optional<MeetingTranscriptionBurstResult> lastDrainResult() const;
    // Starts the loop when needed and asks for a burst; ignored after stop().
    void wake();
    void stop();
    // True once idle with no wake pending; false when the timeout passes first.
    bool waitUntilIdle(std::chrono::duration<double> timeout);

private:
    void burst();

    const Configuration configuration_;
    mutable std::mutex mutex_;
    ErrorHandler onError_;                                           // guarded by mutex_
    std::optional<MeetingTranscriptionBurstResult> lastDrainResult_; // guarded by mutex_
    std::unique_ptr<MeetingTranscriptionWorker> worker_; // the loop's thread only (and stop after it ended)
    WakeLoop loop_;
};

} // namespace kelvor
