#include "meetings/capture/MeetingEchoCanceller.h"

#include "toolkit/audio/AudioFile.h"

#include <algorithm>

namespace kelvor {

std::unique_ptr<MeetingEchoCanceller> MeetingEchoCanceller::create(std::int64_t captureDelayMS) {
    std::unique_ptr<ShimHandle, Deleter> handle(shim_create(processingRate));
    if (!handle) {
        return nullptr;
    }
    const std::int64_t delaySamples = std::max<std::int64_t>(0, captureDelayMS * processingRate / 1000);
    return std::unique_ptr<MeetingEchoCanceller>(
        new MeetingEchoCanceller(std::move(handle), static_cast<std::size_t>(delaySamples)));
}

MeetingEchoCanceller::MeetingEchoCanceller(std::unique_ptr<ShimHandle, Deleter> handle,
                                           std::size_t captureDelaySamples)
    : handle_(std::move(handle)),
      frameSize_(static_cast<std::size_t>(shim_frame_size(handle_.get()))),
      captureDelaySamples_(captureDelaySamples) {}

MeetingEchoCanceller::~MeetingEchoCanceller() = default;

std::vector<float> MeetingEchoCanceller::Converter::convert(const AudioBuffer& buffer) {
    if (buffer.format == processingFormat) {
        return buffer.samples;
    }
    if (buffer.format.sampleRate <= 0 || buffer.format.channelCount <= 0) {
        return {};
    }
    if (!resampler || resampler->fromRate() != buffer.format.sampleRate ||
        resampler->channelCount() != buffer.format.channelCount) {
        resampler.reset();
        try {
            resampler = std::make_unique<toolkit::StreamingResampler>(
                buffer.format.sampleRate, buffer.format.channelCount, processingRate);
            ++creations;
        } catch (const toolkit::AudioFileError&) {
            return {};
        }
    }
    try {
        return resampler->process(buffer.samples);
    } catch (const toolkit::AudioFileError&) {
        return {};
    }
}

bool MeetingEchoCanceller::renderActive() const {
    const std::lock_guard lock(stateLock_);
    return renderActive_;
}

void MeetingEchoCanceller::analyzeRender(const AudioBuffer& buffer) {
    const std::vector<float> samples = renderConverter_.convert(buffer);
    if (samples.empty()) {
        return;
    }
    renderPending_.insert(renderPending_.end(), samples.begin(), samples.end());
    std::size_t consumed = 0;
    while (renderPending_.size() - consumed >= frameSize_) {
        shim_analyze_render(handle_.get(), renderPending_.data() + consumed);
        consumed += frameSize_;
    }
    if (consumed > 0) {
        renderPending_.erase(renderPending_.begin(),
                             renderPending_.begin() + static_cast<std::ptrdiff_t>(consumed));
        const std::lock_guard lock(stateLock_);
        renderActive_ = true;
    }
}

std::optional<AudioBuffer> MeetingEchoCanceller::processCapture(const AudioBuffer& buffer) {
    const std::vector<float> samples = captureConverter_.convert(buffer);
    if (samples.empty()) {
        return std::nullopt;
    }
    capturePending_.insert(capturePending_.end(), samples.begin(), samples.end());
    if (capturePending_.size() < captureDelaySamples_ + frameSize_) {
        return std::nullopt;
    }
    const std::size_t available = capturePending_.size() - captureDelaySamples_;
    return processCaptureFrames(static_cast<std::int64_t>(available / frameSize_));
}

std::optional<AudioBuffer> MeetingEchoCanceller::processCaptureFrames(std::int64_t frames) {
    if (frames <= 0) {
        return std::nullopt;
    }
    const std::size_t count = std::min(static_cast<std::size_t>(frames) * frameSize_,
                                       capturePending_.size() / frameSize_ * frameSize_);
    if (count == 0) {
        return std::nullopt;
    }
    if (renderActive()) {
        for (std::size_t offset = 0; offset < count; offset += frameSize_) {
            // The frame was captured as long ago as the audio queued behind it
            // lasts: by now the far end has been analysed that much further.
            const std::size_t behind = capturePending_.size() - offset - frameSize_;
            const auto delayMS = static_cast<std::int32_t>(behind * 1000 / processingRate);
            shim_process_capture(handle_.get(), capturePending_.data() + offset, delayMS);
        }
    }
    AudioBuffer out{processingFormat,
                    std::vector<float>(capturePending_.begin(),
                                       capturePending_.begin() + static_cast<std::ptrdiff_t>(count))};
    capturePending_.erase(capturePending_.begin(),
                          capturePending_.begin() + static_cast<std::ptrdiff_t>(count));
    return out;
}

} // namespace kelvor
