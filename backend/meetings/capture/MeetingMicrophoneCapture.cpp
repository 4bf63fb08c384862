#include "meetings/capture/MeetingMicrophoneCapture.h"

#include "meetings/capture/MeetingCaptureError.h"
#include "memory/meetings/WavHeader.h"
#include "runtime/Log.h"

#include <utility>

namespace kelvor {

MeetingMicrophoneCapture::MeetingMicrophoneCapture(std::shared_ptr<AudioDevices> devices,
                                                   std::unique_ptr<MeetingAudioChunkWriter> writer,
                                                   std::shared_ptr<MeetingEchoCanceller> echoCanceller,
                                                   std::function<void(const std::string& error)> onFailure)
    : devices_(std::move(devices)),
      writer_(std::move(writer)),
      echoCanceller_(std::move(echoCanceller)),
      onLaneFailure_(std::move(onFailure)) {}

MeetingMicrophoneCapture::~MeetingMicrophoneCapture() {
    stop();
}

void MeetingMicrophoneCapture::start(AudioFormat inputFormat) {
    if (inputFormat.sampleRate <= 0 || inputFormat.channelCount <= 0) {
        throw MeetingCaptureError::microphoneFormatUnavailable();
    }
    try {
        // Handed over synchronously: the audio thread waits while the lane is
        // busy, so a stalled disk holds the audio back in the sound server's
        // bounded buffer instead of piling it up here.
        stream_ = devices_->startMicrophone(
            inputFormat, [this](AudioBuffer buffer) { queue_.sync([this, &buffer] { handle(buffer); }); },
            [this](const AudioDeviceError& error) { laneEnded(error); });
    } catch (const AudioDeviceError& error) {
        if (error.which() == AudioDeviceError::Case::accessDenied) {
            throw MeetingCaptureError::microphonePermissionDenied();
        }
        if (error.which() == AudioDeviceError::Case::noDevice) {
            throw MeetingCaptureError::microphoneFormatUnavailable();
        }
        throw;
    }
}

void MeetingMicrophoneCapture::handle(const AudioBuffer& buffer) {
    if (!echoCanceller_) {
        writer_->write(buffer);
    } else if (const auto cleaned = echoCanceller_->processCapture(buffer)) {
        writer_->write(*cleaned);
    }
}

void MeetingMicrophoneCapture::laneEnded(const AudioDeviceError& error) {
    Log::category("meetings.capture")->error("meeting microphone lane ended");
    // What the lane recorded up to here is kept: its open chunk closes now.
    queue_.sync([this] { finishWriter(); });
    if (onLaneFailure_) {
        onLaneFailure_(MeetingCaptureError::microphoneCaptureFailed(error.code()).what());
    }
}

void MeetingMicrophoneCapture::finishWriter() {
    if (writerFinished_) {
        return;
    }
    writerFinished_ = true;
    if (echoCanceller_) {
        const auto frames = echoCanceller_->capturePendingSamples() / echoCanceller_->frameSize();
        if (const auto cleaned = echoCanceller_->processCaptureFrames(static_cast<std::int64_t>(frames))) {
            writer_->write(*cleaned);
        }
    }
    writer_->finish();
}

void MeetingMicrophoneCapture::stop() {
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    queue_.sync([this] { finishWriter(); });
}

std::int64_t MeetingMicrophoneCapture::elapsedMS() {
    std::int64_t elapsed = 0;
    queue_.sync([this, &elapsed] {
        elapsed = writer_->elapsedMS();
        // Audio the canceller still holds back was recorded too: it counts.
        if (echoCanceller_) {
            elapsed += static_cast<std::int64_t>(echoCanceller_->capturePendingSamples()) * 1000 /
                       MeetingEchoCanceller::processingRate;
        }
    });
    return elapsed;
}

MeetingSystemAudioTapCapture::MeetingSystemAudioTapCapture(
    std::shared_ptr<AudioDevices> devices, std::string lane, std::filesystem::path directory,
    std::int64_t chunkDurationMS, std::int64_t startOffsetMS,
    std::shared_ptr<MeetingEchoCanceller> echoCanceller, LaneHandlers handlers)
    : devices_(std::move(devices)),
      lane_(std::move(lane)),
      directory_(std::move(directory)),
      chunkDurationMS_(chunkDurationMS),
      startOffsetMS_(startOffsetMS),
      echoCanceller_(std::move(echoCanceller)),
      onChunk_(std::move(handlers.onChunk)),
      onOpen_(std::move(handlers.onOpen)),
      onLaneFailure_(std::move(handlers.onFailure)) {}

MeetingSystemAudioTapCapture::~MeetingSystemAudioTapCapture() {
    stop();
    finishWriter();
}

void MeetingSystemAudioTapCapture::start() {
    try {
        const AudioFormat offered = devices_->systemAudioFormat();
        if (offered.sampleRate <= 0 || offered.channelCount <= 0) {
            throw MeetingCaptureError::systemAudioFormatUnavailable();
        }
        // Recorded in a format chunk files are made of (the sound server converts).
        const WavHeader::Format recorded = WavHeader::chunkFormatOf(offered.sampleRate, offered.channelCount);
        const AudioFormat format{recorded.sampleRate, recorded.channelCount};
        queue_.sync([&] {
            writer_ = std::make_unique<MeetingAudioChunkWriter>(lane_, directory_, chunkDurationMS_, format,
                                                                onChunk_, startOffsetMS_);
            writer_->setOnOpen(onOpen_);
        });
        stream_ = devices_->startSystemAudio(
            format, [this](AudioBuffer buffer) { queue_.sync([this, &buffer] { handle(buffer); }); },
            [this](const AudioDeviceError& error) { laneEnded(error); });
    } catch (const AudioDeviceError& error) {
        throw MeetingCaptureError::systemAudioTapFailed(error.code());
    }
}

void MeetingSystemAudioTapCapture::laneEnded(const AudioDeviceError& error) {
    Log::category("meetings.capture")->error("meeting system audio lane ended");
    // What the lane recorded up to here is kept: its open chunk closes now.
    finishWriter();
    if (onLaneFailure_) {
        onLaneFailure_(MeetingCaptureError::systemAudioTapFailed(error.code()).what());
    }
}

void MeetingSystemAudioTapCapture::handle(const AudioBuffer& buffer) {
    if (buffer.frameLength() == 0) {
        return;
    }
    if (echoCanceller_) {
        echoCanceller_->analyzeRender(buffer);
    }
    if (writer_) {
        writer_->write(buffer);
    }
}

void MeetingSystemAudioTapCapture::stop() {
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
}

void MeetingSystemAudioTapCapture::finishWriter() {
    queue_.sync([this] {
        if (writer_) {
            writer_->finish();
            writer_.reset();
        }
    });
}

} // namespace kelvor
