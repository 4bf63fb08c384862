#pragma once

#include "meetings/capture/MeetingAudioChunkWriter.h"
#include "meetings/capture/MeetingEchoCanceller.h"
#include "platform/audio/AudioDevices.h"
#include "runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace kelvor {

// The microphone lane: records the default input device and hands every
// buffer, through the echo canceller when there is one, to the lane's writer,
// on the lane's serial thread ("kelvor.meetings.capture.microphone.write").
// The hand-over is synchronous: the stream's thread waits until the buffer is
// written (a stalled disk keeps the audio waiting in the stream, up to its
// hold limit). The stream follows the default input device and rides out a
// restarted sound server with silence for the gap (AudioDevices::
// startMicrophone); when it ends for good, the lane closes its open chunk,
// logs "meeting microphone lane ended" and reports "microphone capture failed
// (status <the sound system's error>)" through onFailure (on the stream's
// thread); the recording goes on without it. start and stop are called by one
// owner, one at a time; elapsedMS from any thread.
class MeetingMicrophoneCapture {
public:
    MeetingMicrophoneCapture(std::shared_ptr<AudioDevices> devices,
                             std::unique_ptr<MeetingAudioChunkWriter> writer,
                             std::shared_ptr<MeetingEchoCanceller> echoCanceller,
                             std::function<void(const std::string& error)> onFailure = {});
    ~MeetingMicrophoneCapture();
    MeetingMicrophoneCapture(const MeetingMicrophoneCapture&) = delete;
    MeetingMicrophoneCapture& operator=(const MeetingMicrophoneCapture&) = delete;

    // Starts recording in the input device's format. Throws
    // MeetingCaptureError (microphonePermissionDenied when the sound server
    // refuses, microphoneFormatUnavailable without a usable input) or the
    // sound system's AudioDeviceError.
    void start(AudioFormat inputFormat);
    // Stops recording, cleans what the canceller still holds, closes the open
    // chunk; returns once the last chunk has been reported. Idempotent.
    void stop();
    // The lane's position on the meeting timeline (what the writer has, plus
    // what the canceller still holds back), read on the lane's thread.
    [[nodiscard]] std::int64_t elapsedMS();

private:
    void handle(const AudioBuffer& buffer);
    void laneEnded(const AudioDeviceError& error);
    // On the lane's thread: writes what the canceller still holds, closes the open chunk. Once.
    void finishWriter();

    const std::shared_ptr<AudioDevices> devices_;
    const std::unique_ptr<MeetingAudioChunkWriter> writer_;     // the lane's thread
    const std::shared_ptr<MeetingEchoCanceller> echoCanceller_; // its capture side
    const std::function<void(const std::string&)> onLaneFailure_;
    std::unique_ptr<AudioCaptureStream> stream_;
    bool writerFinished_ = false; // the lane's thread
    // Last: it runs jobs that use the members above until it is destroyed.
    SerialQueue queue_{"kelvor.meetings.capture.microphone.write"};
};

// The system-audio lane: records what the computer plays (AudioDevices::
// startSystemAudio), feeds each buffer to the echo canceller as far-end audio
// when there is one, and writes it on the lane's serial thread
// ("kelvor.meetings.capture.system.tap"), handed over synchronously like the
// microphone's. When the sound system ends the stream for good, the lane
// closes its open chunk and reports "system audio capture failed (status
// <the server's error>)" through onFailure (on the stream's thread); the
// recording goes on without it. start, stop and finishWriter are called by
// one owner, one at a time.
class MeetingSystemAudioTapCapture {
public:
    struct LaneHandlers {
        MeetingAudioChunkWriter::ChunkHandler onChunk;
        MeetingAudioChunkWriter::OpenHandler onOpen;
        std::function<void(const std::string& error)> onFailure;
    };

    MeetingSystemAudioTapCapture(std::shared_ptr<AudioDevices> devices, std::string lane,
                                 std::filesystem::path directory, std::int64_t chunkDurationMS,
                                 std::int64_t startOffsetMS,
                                 std::shared_ptr<MeetingEchoCanceller> echoCanceller, LaneHandlers handlers);
    ~MeetingSystemAudioTapCapture();
    MeetingSystemAudioTapCapture(const MeetingSystemAudioTapCapture&) = delete;
    MeetingSystemAudioTapCapture& operator=(const MeetingSystemAudioTapCapture&) = delete;

    // Throws MeetingCaptureError: systemAudioTapFailed with the sound
    // server's error code, or systemAudioFormatUnavailable.
    void start();
    // Stops the stream; the writer stays open. Never throws; idempotent.
    void stop();
    // Closes the writer's open chunk on the lane's thread (after stop).
    void finishWriter();

private:
    void handle(const AudioBuffer& buffer);
    void laneEnded(const AudioDeviceError& error);

    const std::shared_ptr<AudioDevices> devices_;
    const std::string lane_;
    const std::filesystem::path directory_;
    const std::int64_t chunkDurationMS_;
    const std::int64_t startOffsetMS_;
    const std::shared_ptr<MeetingEchoCanceller> echoCanceller_; // its render side
    const MeetingAudioChunkWriter::ChunkHandler onChunk_;
    const MeetingAudioChunkWriter::OpenHandler onOpen_;
    const std::function<void(const std::string&)> onLaneFailure_;
    std::unique_ptr<MeetingAudioChunkWriter> writer_; // the lane's thread once started
    std::unique_ptr<AudioCaptureStream> stream_;
    SerialQueue queue_{"kelvor.meetings.capture.system.tap"};
};

} // namespace kelvor
