#pragma once

#include "meetings/capture/MeetingCaptureChunk.h"
#include "meetings/capture/MeetingChunkRecorder.h"
#include "platform/audio/AudioDevices.h"
#include "runtime/TimerQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

class MemoryService;
class MeetingCaptureJournal;
class MeetingEchoCanceller;
class MeetingMicrophoneCapture;
class MeetingSystemAudioTapCapture;
class SystemAudioRecordingPermission;

enum class MeetingCaptureSource { microphone, systemAudio, both };

struct MeetingCaptureConfig {
    MeetingCaptureSource source = MeetingCaptureSource::both;
    std::int64_t chunkDurationMS = 30000;        // at least 1, checked at start
    std::optional<std::int64_t> totalDurationMS; // above 0 when present, checked at start
    std::int64_t startOffsetMS = 0;              // never negative
    // Absent: a private capture folder from the memory engine's MeetingArtifacts.
    std::optional<std::filesystem::path> chunksDirectory;

    MeetingCaptureConfig(MeetingCaptureSource source, std::int64_t chunkDurationMS,
                         std::optional<std::int64_t> totalDurationMS, std::int64_t startOffsetMS,
                         std::optional<std::filesystem::path> chunksDirectory = std::nullopt);

    friend bool operator==(const MeetingCaptureConfig&, const MeetingCaptureConfig&) = default;
};

// Records one meeting: the microphone lane ("me", echo-cancelled against the
// system audio when both lanes run) and the system-audio lane ("them"), on one
// timeline, as WAV chunks that are registered with the memory engine as they
// finish. start and stop block (they talk to the sound server and wait for
// the lanes' threads): never call them on the UI thread. They are serialised;
// a session records once. When stop returns, every chunk of the recording has
// reached the memory engine or recordErrors. Each capture folder keeps a
// journal (MeetingCaptureJournal) of its chunks, so a recording cut off by a
// crash is taken up at the next start with its last chunks. Both lanes follow
// the sound system's devices; a lane that the sound system ends for good
// mid-recording (its server gone, or the microphone with no input device
// left) closes its last chunk, leaves its error text in recordErrors and is
// reported through the lane-failure handler; the other lane records on. Once
// every lane has ended the recording captures nothing (isCapturing) until it
// is stopped.
// Create with make_shared (the duration timer holds the session weakly).
// Thread-safe.
class MeetingCaptureSession : public std::enable_shared_from_this<MeetingCaptureSession> {
public:
    // The microphone is held back this long for the canceller: a recording
    // does not mind the wait, and the far end the microphone may hear early
    // (lanes lined up on a loaded machine can be 200 ms apart) has been
    // analysed by then.
    static constexpr std::int64_t echoCancellerDelayMS = 250;

    struct Environment {
        std::shared_ptr<AudioDevices> devices; // the platform's when absent
        // Fires the stop after totalDurationMS; a private started queue when absent.
        std::shared_ptr<TimerQueue> timers;
        // The process's permission when absent.
        SystemAudioRecordingPermission* permission = nullptr;
    };

    MeetingCaptureSession(std::shared_ptr<MemoryService> memoryService, std::string pipelineID,
                          MeetingCaptureConfig config, Environment environment);
    // Stops a recording still running; errors are dropped.
    ~MeetingCaptureSession();
    MeetingCaptureSession(const MeetingCaptureSession&) = delete;
    MeetingCaptureSession& operator=(const MeetingCaptureSession&) = delete;

    // Throws MeetingCaptureError (validation, permissions, lanes),
    // std::filesystem::filesystem_error when the folder cannot be made, or the
    // sound system's AudioDeviceError. A failed start undoes what it began
    // (chunks already emitted are still registered) and may be retried.
    void start();
    // Throws MeetingCaptureError::notRunning when not running.
    void stop();

    // Called, on the lane's own thread, with the error text of a lane that
    // ended mid-recording; set before start.
    void setOnLaneFailure(std::function<void(const std::string& error)> onLaneFailure);

    [[nodiscard]] bool isRunning() const;
    // Whether a lane still records: from a successful start until stop, or
    // until every lane it started has ended.
    [[nodiscard]] bool isCapturing() const;
    [[nodiscard]] std::int64_t recordedChunkCount() const;
    [[nodiscard]] std::vector<std::string> recordErrors() const;
    [[nodiscard]] const MeetingCaptureConfig& config() const noexcept { return config_; }
    // The folder receiving the chunks, once start has made it.
    [[nodiscard]] std::optional<std::filesystem::path> chunksDirectory() const;

private:
    void startLocked();
    void stopLocked();
    // Stops and drops the lanes, waits for their chunks, lets the folder go.
    void stopLanes();
    void releaseFolder();
    void openJournal(const std::filesystem::path& directory);
    void laneFailed(const std::string& error);
    SystemAudioRecordingPermission& permission() const;

    const std::shared_ptr<MemoryService> memoryService_;
    const std::string pipelineID_;
    const MeetingCaptureConfig config_;
    const Environment environment_;
    const std::shared_ptr<AudioDevices> devices_;
    MeetingChunkRecorder recorder_;

    std::mutex operationMutex_; // held through start and stop
    // Owned by the operation in progress:
    std::shared_ptr<MeetingEchoCanceller> echoCanceller_;
    std::unique_ptr<MeetingMicrophoneCapture> microphoneCapture_;
    std::unique_ptr<MeetingSystemAudioTapCapture> systemAudioCapture_;
    std::shared_ptr<MeetingCaptureJournal> journal_;
    std::optional<TimerQueue::TimerID> durationTimer_;
    std::shared_ptr<TimerQueue> privateTimers_;
    bool folderFromArtifacts_ = false;

    mutable std::mutex stateMutex_;
    bool running_ = false;                                  // guarded by stateMutex_
    int lanesRecording_ = 0;                                // guarded by stateMutex_
    std::optional<std::filesystem::path> chunksDirectory_;  // guarded by stateMutex_
    std::function<void(const std::string&)> onLaneFailure_; // guarded by stateMutex_
};

} // namespace kelvor
