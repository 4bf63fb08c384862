#pragma once

#include "meetings/capture/EchoCancellerShim.h"
#include "meetings/capture/EchoLagEstimator.h"
#include "platform/audio/AudioDevices.h"
#include "toolkit/audio/StreamingResampler.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvor {

// Removes from the microphone what the speakers play. The system audio is the
// far end (render side), the microphone the near end (capture side); both
// arrive in any format and are brought to the processing format (48000 Hz
// mono float) by a streaming converter per side, kept while the side's format
// stays. Capture audio is held back by a fixed delay before it is cleaned, and
// longer while the far-end audio behind its echo has not been analysed yet (a
// system-audio lane that stalls or hands its audio over late), up to
// maxRenderWaitMS more: then it is cleaned without it, so a dead far end never
// holds the microphone. It leaves in arrival order, in whole 10 ms frames.
// Until the first render frame, capture frames pass through untouched (still
// held back).
// The two sides are lined up by their sample counts, not by when their
// buffers arrive: the render side starts where the capture side stood when
// its first buffers came, and each capture frame's delay is how far the
// analysed far end runs past it, moved by the lag at which the microphone
// hears the far end (found from the two sides' loudness). The two lanes'
// threads may then run ahead of each other (a loaded machine) without moving
// the echo in the filter.
// Thread-safety: analyzeRender runs on one thread (the system-audio lane's),
// processCapture and processCaptureFrames on another (the microphone lane's);
// what they share is atomic or guarded. Buffers that cannot be converted are dropped.
class MeetingEchoCanceller {
public:
    static constexpr int processingRate = 48000;
    static constexpr AudioFormat processingFormat{processingRate, 1};
    // The longest stream delay handed to the library (it takes longer ones for bogus).
    static constexpr std::int64_t maxStreamDelayMS = 490;
    // How much longer than the hold-back a capture frame waits for its far end.
    static constexpr std::int64_t maxRenderWaitMS = 1000;
    // How far past a capture frame's far end the render side must have run.
    static constexpr std::int64_t renderLeadMS = 50;

    // None when the canceller cannot be set up.
    static std::unique_ptr<MeetingEchoCanceller> create(std::int64_t captureDelayMS);
    ~MeetingEchoCanceller();
    MeetingEchoCanceller(const MeetingEchoCanceller&) = delete;
    MeetingEchoCanceller& operator=(const MeetingEchoCanceller&) = delete;

    void analyzeRender(const AudioBuffer& buffer);
    // Cleaned microphone audio that is ready, in the processing format.
    std::optional<AudioBuffer> processCapture(const AudioBuffer& buffer);
    // The first `frames` frames of pending capture audio, cleaned (without
    // waiting for their far end); none for 0 or less. The caller asks for at
    // most capturePendingSamples() / frameSize().
    std::optional<AudioBuffer> processCaptureFrames(std::int64_t frames);

    [[nodiscard]] std::size_t frameSize() const noexcept { return frameSize_; }
    [[nodiscard]] std::size_t captureDelaySamples() const noexcept { return captureDelaySamples_; }
    // Capture side only (its thread).
    [[nodiscard]] std::size_t capturePendingSamples() const noexcept { return capturePending_.size(); }
    [[nodiscard]] int captureConverterCreations() const noexcept { return captureConverter_.creations; }
    // The lag found at which the microphone hears the far end, in frames.
    [[nodiscard]] int echoLagFrames() const noexcept { return lagEstimator_.lagFrames(); }
    // Render side only (its thread).
    [[nodiscard]] std::size_t renderPendingSamples() const noexcept { return renderPending_.size(); }
    [[nodiscard]] bool renderActive() const noexcept { return renderEnd_.load() >= 0; }
    // Where the analysed far end ends on the capture side's sample count; -1
    // before the first render frame.
    [[nodiscard]] std::int64_t renderEndSample() const noexcept { return renderEnd_.load(); }

private:
    struct Deleter {
        void operator()(ShimHandle* handle) const noexcept { shim_destroy(handle); }
    };
    // One side's converter to the processing format.
    struct Converter {
        std::unique_ptr<toolkit::StreamingResampler> resampler;
        int creations = 0;
        // The buffer's samples in the processing format; empty when it cannot be converted.
        std::vector<float> convert(const AudioBuffer& buffer);
    };

    MeetingEchoCanceller(std::unique_ptr<ShimHandle, Deleter> handle, std::size_t captureDelaySamples);
    // Capture side: how many frames from the front of capturePending_ may be cleaned now.
    [[nodiscard]] std::size_t readyCaptureFrames() const;

    const std::unique_ptr<ShimHandle, Deleter> handle_;
    const std::size_t frameSize_;
    const std::size_t captureDelaySamples_;
    Converter renderConverter_;        // render side
    std::vector<float> renderPending_; // render side
    // Render side: its first sample on the capture side's count, the median
    // of the guesses of its first arrivals.
    static constexpr std::size_t startGuessCount = 49;
    std::vector<std::int64_t> renderStartGuesses_;
    std::int64_t renderStart_ = 0;
    std::int64_t renderConverted_ = 0;             // render side
    Converter captureConverter_;                   // capture side
    std::vector<float> capturePending_;            // capture side
    std::atomic<std::int64_t> captureReceived_{0}; // written by the capture side
    std::atomic<std::int64_t> renderEnd_{-1};      // written by the render side
    EchoLagEstimator lagEstimator_;
};

} // namespace kelvor
