#pragma once

#include "meetings/capture/MeetingCaptureChunk.h"
#include "meetings/capture/WavChunkFile.h"
#include "platform/audio/AudioDevices.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelvor {

// Writes one lane's audio as a series of WAV chunk files of a nominal length,
// "chunk-<lane>-<index>.wav" (index of at least five digits) in the
// recording's folder, 16-bit PCM at the source's rate and channel count. A
// chunk closes with the buffer that makes it reach the nominal length
// (buffers are never split), and is then reported through onChunk with its
// place on the meeting timeline, derived from the running sample count (start
// offset included), so consecutive chunks join without gaps. A buffer that
// cannot be written is logged ("meeting capture chunk write failed",
// category "meetings.capture") and dropped; the lane goes on.
// Not thread-safe: every call after creation runs on the lane's own thread;
// onChunk runs there too and must not block.
class MeetingAudioChunkWriter {
public:
    using ChunkHandler = std::function<void(const MeetingCaptureChunk&)>;

    MeetingAudioChunkWriter(std::string lane, std::filesystem::path directory, std::int64_t chunkDurationMS,
                            AudioFormat sourceFormat, ChunkHandler onChunk, std::int64_t startOffsetMS = 0);

    void write(const AudioBuffer& buffer);
    // Closes the open chunk (reported unless nothing was written to it) and
    // ignores every later buffer.
    void finish();

    [[nodiscard]] std::int64_t samplesPerChunk() const noexcept { return samplesPerChunk_; }
    // The lane's position on the meeting timeline.
    [[nodiscard]] std::int64_t elapsedMS() const noexcept;
    [[nodiscard]] const AudioFormat& sourceFormat() const noexcept { return sourceFormat_; }
    [[nodiscard]] const std::string& lane() const noexcept { return lane_; }
    // "chunk-<lane>-<index>.wav".
    static std::string fileName(const std::string& lane, std::int64_t index);

private:
    void openNextFile();
    void closeCurrentFile();
    [[nodiscard]] std::int64_t millisecondsOf(std::int64_t samples) const noexcept;

    const std::string lane_;
    const std::filesystem::path directory_;
    const std::int64_t chunkDurationMS_;
    const AudioFormat sourceFormat_;
    const ChunkHandler onChunk_;
    const std::int64_t samplesPerChunk_;
    std::unique_ptr<WavChunkFile> file_;
    std::int64_t fileIndex_ = 0;
    std::int64_t fileStartMS_ = 0;
    std::int64_t samplesInChunk_ = 0;
    std::int64_t totalSamples_ = 0;
    bool closed_ = false;
};

} // namespace kelvor
