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
// category "meetings.capture") and dropped; the lane goes on. What is written
// reaches the disk at least every syncIntervalMS of audio, so a power cut
// loses no more than that of the open chunk.
// Not thread-safe: every call after creation runs on the lane's own thread;
// onChunk runs there too and must not block.
class MeetingAudioChunkWriter {
public:
    using ChunkHandler = std::function<void(const MeetingCaptureChunk&)>;
    // A chunk file was made: its name in the folder and its start on the timeline.
    using OpenHandler = std::function<void(const std::string& fileName, std::int64_t startMS)>;
    static constexpr std::int64_t syncIntervalMS = 2000;

    MeetingAudioChunkWriter(std::string lane, std::filesystem::path directory, std::int64_t chunkDurationMS,
                            AudioFormat sourceFormat, ChunkHandler onChunk, std::int64_t startOffsetMS = 0);

    // Called, on the lane's thread, whenever a chunk file is made; set before the first write.
    void setOnOpen(OpenHandler onOpen) { onOpen_ = std::move(onOpen); }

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
    OpenHandler onOpen_;
    const std::int64_t samplesPerChunk_;
    const std::int64_t samplesPerSync_;
    std::int64_t samplesSinceSync_ = 0;
    std::unique_ptr<WavChunkFile> file_;
    std::int64_t fileIndex_ = 0;
    std::int64_t fileStartMS_ = 0;
    std::int64_t samplesInChunk_ = 0;
    std::int64_t totalSamples_ = 0;
    bool closed_ = false;
};

} // namespace kelvor
