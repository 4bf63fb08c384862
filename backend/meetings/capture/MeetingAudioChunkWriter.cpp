#include "meetings/capture/MeetingAudioChunkWriter.h"

#include "runtime/Log.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kelvor {

namespace {

void logWriteFailure() {
    Log::category("meetings.capture")->error("meeting capture chunk write failed");
}

} // namespace

MeetingAudioChunkWriter::MeetingAudioChunkWriter(std::string lane, std::filesystem::path directory,
                                                 std::int64_t chunkDurationMS, AudioFormat sourceFormat,
                                                 ChunkHandler onChunk, std::int64_t startOffsetMS)
    : lane_(std::move(lane)),
      directory_(std::move(directory)),
      chunkDurationMS_(chunkDurationMS),
      sourceFormat_(sourceFormat),
      onChunk_(std::move(onChunk)),
      samplesPerChunk_(static_cast<std::int64_t>(static_cast<double>(sourceFormat.sampleRate) *
                                                 static_cast<double>(chunkDurationMS) / 1000.0)),
      samplesPerSync_(std::max<std::int64_t>(1, static_cast<std::int64_t>(sourceFormat.sampleRate) *
                                                    syncIntervalMS / 1000)) {
    if (startOffsetMS > 0) {
        totalSamples_ = static_cast<std::int64_t>(static_cast<double>(sourceFormat.sampleRate) *
                                                  static_cast<double>(startOffsetMS) / 1000.0);
    }
}

std::string MeetingAudioChunkWriter::fileName(const std::string& lane, std::int64_t index) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%05lld", static_cast<long long>(index));
    return "chunk-" + lane + "-" + digits + ".wav";
}

std::int64_t MeetingAudioChunkWriter::millisecondsOf(std::int64_t samples) const noexcept {
    if (sourceFormat_.sampleRate <= 0) {
        return 0;
    }
    return static_cast<std::int64_t>(static_cast<double>(samples) / sourceFormat_.sampleRate * 1000.0);
}

std::int64_t MeetingAudioChunkWriter::elapsedMS() const noexcept {
    return millisecondsOf(totalSamples_);
}

void MeetingAudioChunkWriter::openNextFile() {
    file_ = std::make_unique<WavChunkFile>(directory_ / fileName(lane_, fileIndex_), sourceFormat_.sampleRate,
                                           sourceFormat_.channelCount);
    fileStartMS_ = millisecondsOf(totalSamples_);
    samplesInChunk_ = 0;
    samplesSinceSync_ = 0;
    if (onOpen_) {
        onOpen_(file_->path().filename().string(), fileStartMS_);
    }
}

void MeetingAudioChunkWriter::write(const AudioBuffer& buffer) {
    if (closed_) {
        return;
    }
    try {
        if (!file_) {
            openNextFile();
        }
        file_->write(buffer.samples);
    } catch (const std::system_error&) {
        logWriteFailure();
        return;
    }
    const auto frames = static_cast<std::int64_t>(
        buffer.samples.size() / static_cast<std::size_t>(std::max(sourceFormat_.channelCount, 1)));
    samplesInChunk_ += frames;
    totalSamples_ += frames;
    samplesSinceSync_ += frames;
    if (samplesInChunk_ >= samplesPerChunk_) {
        closeCurrentFile();
    } else if (samplesSinceSync_ >= samplesPerSync_) {
        samplesSinceSync_ = 0;
        try {
            file_->sync();
        } catch (const std::system_error&) {
            logWriteFailure();
        }
    }
}

void MeetingAudioChunkWriter::closeCurrentFile() {
    if (!file_) {
        return;
    }
    // The end comes from the running count, like the next chunk's start: adding
    // each chunk's truncated duration instead would drift a millisecond a chunk.
    // A last chunk of less than a millisecond (what a lane hands over as it
    // stops) still holds audio: its end is rounded up, so its times stay valid
    // and it is registered like the others.
    const std::int64_t endMS = std::max(millisecondsOf(totalSamples_), fileStartMS_ + 1);
    const std::string path = file_->path().string();
    try {
        file_->close();
    } catch (const std::system_error&) {
        logWriteFailure();
    }
    file_.reset();
    if (onChunk_) {
        onChunk_(MeetingCaptureChunk{lane_, fileStartMS_, endMS, path});
    }
    ++fileIndex_;
}

void MeetingAudioChunkWriter::finish() {
    if (samplesInChunk_ <= 0) {
        if (file_) {
            const std::filesystem::path path = file_->path();
            file_.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored); // opened, never written
        }
    } else {
        closeCurrentFile();
    }
    samplesInChunk_ = 0;
    closed_ = true;
}

} // namespace kelvor
