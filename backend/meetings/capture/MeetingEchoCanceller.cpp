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

void MeetingEchoCanceller::analyzeRender(const AudioBuffer& buffer) {
    const std::vector<float> samples = renderConverter_.convert(buffer);
    if (samples.empty()) {
        return;
    }
    renderConverted_ += static_cast<std::int64_t>(samples.size());
    if (renderStartGuesses_.size() < startGuessCount) {
        // Where the render side started on the capture side's count, as this
        // arrival tells: the capture side stands at the arrival, and the far
        // end received so far lasts back from there. One lane's thread may
        // lag at any one arrival: the median of the first guesses holds.
        renderStartGuesses_.push_back(std::max<std::int64_t>(0, captureReceived_.load() - renderConverted_));
        std::vector<std::int64_t> sorted = renderStartGuesses_;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        renderStart_ = *middle;
    }
    renderPending_.insert(renderPending_.end(), samples.begin(), samples.end());
    std::vector<RenderFrame> frames;
    std::size_t consumed = 0;
    while (renderPending_.size() - consumed >= frameSize_) {
        const std::int64_t analysed =
            renderConverted_ - static_cast<std::int64_t>(renderPending_.size() - consumed);
        const std::int64_t frame = (renderStart_ + analysed + static_cast<std::int64_t>(frameSize_ / 2)) /
                                   static_cast<std::int64_t>(frameSize_);
        const auto samples = std::span(renderPending_).subspan(consumed, frameSize_);
        lagEstimator_.addRender(frame, samples);
        frames.push_back(RenderFrame{renderStart_ + analysed + static_cast<std::int64_t>(frameSize_),
                                     std::vector<float>(samples.begin(), samples.end())});
        consumed += frameSize_;
    }
    if (consumed == 0) {
        return;
    }
    renderPending_.erase(renderPending_.begin(),
                         renderPending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    {
        const std::lock_guard lock(renderQueueLock_);
        const auto kept = static_cast<std::size_t>(renderQueueMS * processingRate / 1000) / frameSize_;
        for (RenderFrame& frame : frames) {
            renderQueue_.push_back(std::move(frame));
        }
        while (renderQueue_.size() > kept) {
            renderQueue_.pop_front();
        }
    }
    renderEnd_.store(renderStart_ + renderConverted_ - static_cast<std::int64_t>(renderPending_.size()));
}

std::size_t MeetingEchoCanceller::renderQueuedSamples() const {
    const std::lock_guard lock(renderQueueLock_);
    return renderQueue_.size() * frameSize_;
}

void MeetingEchoCanceller::analyzeRenderUntil(std::int64_t until) {
    std::vector<RenderFrame> due;
    {
        const std::lock_guard lock(renderQueueLock_);
        while (!renderQueue_.empty() && renderQueue_.front().end <= until) {
            due.push_back(std::move(renderQueue_.front()));
            renderQueue_.pop_front();
        }
    }
    for (RenderFrame& frame : due) {
        shim_analyze_render(handle_.get(), frame.samples.data());
        renderAnalyzedEnd_ = frame.end;
    }
}

std::optional<AudioBuffer> MeetingEchoCanceller::processCapture(const AudioBuffer& buffer) {
    const std::vector<float> samples = captureConverter_.convert(buffer);
    if (samples.empty()) {
        return std::nullopt;
    }
    capturePending_.insert(capturePending_.end(), samples.begin(), samples.end());
    captureReceived_.fetch_add(static_cast<std::int64_t>(samples.size()));
    return processCaptureFrames(static_cast<std::int64_t>(readyCaptureFrames()));
}

std::size_t MeetingEchoCanceller::readyCaptureFrames() const {
    const std::size_t pending = capturePending_.size();
    if (pending < captureDelaySamples_ + frameSize_) {
        return 0;
    }
    const std::size_t heldLongEnough = (pending - captureDelaySamples_) / frameSize_;
    const std::int64_t renderEnd = renderEnd_.load();
    if (renderEnd < 0) {
        return heldLongEnough; // no far end yet: nothing to wait for
    }
    // A frame's far end is analysed once the render side has run a little
    // past where the microphone hears it (the library wants some far end in
    // hand beyond the frame).
    const auto frame = static_cast<std::int64_t>(frameSize_);
    const std::int64_t first = captureReceived_.load() - static_cast<std::int64_t>(pending);
    const std::int64_t lead = renderLeadMS * processingRate / 1000;
    const std::int64_t covered =
        std::max<std::int64_t>(0, renderEnd + lagEstimator_.lagFrames() * frame - lead - first) / frame;
    // Frames that waited as long as they may go without it.
    const std::size_t longestHold =
        captureDelaySamples_ + static_cast<std::size_t>(maxRenderWaitMS * processingRate / 1000);
    const std::size_t overdue = pending > longestHold ? (pending - longestHold) / frameSize_ : 0;
    return std::min(heldLongEnough, std::max(static_cast<std::size_t>(covered), overdue));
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
    if (renderEnd_.load() >= 0) {
        const auto frame = static_cast<std::int64_t>(frameSize_);
        const std::int64_t first =
            captureReceived_.load() - static_cast<std::int64_t>(capturePending_.size());
        for (std::size_t offset = 0; offset < count; offset += frameSize_) {
            const std::int64_t start = first + static_cast<std::int64_t>(offset);
            lagEstimator_.addCapture(start / frame, std::span(capturePending_).subspan(offset, frameSize_));
            // Where the far end this frame hears ends: its own stretch, moved
            // by the lag the microphone hears it with.
            const std::int64_t heard = start + frame - lagEstimator_.lagFrames() * frame;
            analyzeRenderUntil(heard + renderLeadMS * processingRate / 1000);
            if (renderAnalyzedEnd_ < 0) {
                continue; // no far end analysed yet: nothing to take out
            }
            // How long before the latest analysed far end the far end this
            // frame hears was analysed. The library distrusts delays of half
            // a second or more, so a longer one is cut below that.
            const std::int64_t ahead = renderAnalyzedEnd_ - heard;
            const auto delayMS = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(ahead * 1000 / processingRate, 0, maxStreamDelayMS));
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
