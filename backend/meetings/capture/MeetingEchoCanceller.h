#pragma once

#include "meetings/capture/EchoCancellerShim.h"
#include "meetings/capture/EchoLagEstimator.h"
#include "platform/audio/AudioDevices.h"
#include "toolkit/audio/StreamingResampler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvor {

// Removes from the microphone what the speakers play. The system audio is the
// far end (render side), the microphone the near end (capture side); both
// arrive in any format and are brought to the processing format (48000 Hz
// mono float) by a streaming converter per side, kept while the side's format
// stays. Capture audio is held back by a fixed delay before it is cleaned, and
// longer while the far-end audio behind its echo has not arrived yet (a
// system-audio lane that stalls or hands its audio over late), up to
// maxRenderWaitMS more: then it is cleaned without it, so a dead far end never
// holds the microphone. It leaves in arrival order, in whole 10 ms frames.
// Until the first render frame has been analysed, capture frames pass through
// untouched (still held back).
// The two sides are lined up by their sample counts, not by when their
// buffers arrive: the render side starts where the capture side stood when
// its first buffers came, and the microphone hears the far end at a lag
// (found from the two sides' loudness). Far-end frames wait in a queue and
// are analysed on the capture side just before the first capture frame that
// hears them, renderLeadMS ahead of it: the library then always sees the far
// end the same short way ahead, however the two lanes' threads run (a loaded
// machine), and the echo stays put in its filter.
// Thread-safety: analyzeRender runs on one thread (the system-audio lane's),
// processCapture and processCaptureFrames on another (the microphone lane's);
// what they share is atomic or guarded, and neither waits for the other.
// Buffers that cannot be converted are dropped; far-end audio the capture side
// has not taken for renderQueueMS is dropped too (a microphone lane that is gone).
class MeetingEchoCanceller {
public:
    static constexpr int processingRate = 48000;
    static constexpr AudioFormat processingFormat{processingRate, 1};
    // The longest stream delay handed to the library (it takes longer ones for bogus).
    static constexpr std::int64_t maxStreamDelayMS = 490;
    // How much longer than the hold-back a capture frame waits for its far end.
    static constexpr std::int64_t maxRenderWaitMS = 1000;
    // How far past a capture frame's far end the far end is analysed.
    static constexpr std::int64_t renderLeadMS = 50;
    // The most far-end audio that waits for the capture side.
    static constexpr std::int64_t renderQueueMS = 5000;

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
    // Render side only (its thread): samples short of a whole frame.
    [[nodiscard]] std::size_t renderPendingSamples() const noexcept { return renderPending_.size(); }
    // A whole far-end frame has arrived.
    [[nodiscard]] bool renderActive() const noexcept { return renderEnd_.load() >= 0; }
    // Where the far end received so far ends on the capture side's sample
    // count; -1 before the first render frame.
    [[nodiscard]] std::int64_t renderEndSample() const noexcept { return renderEnd_.load(); }
    // Far-end samples waiting for the capture side to analyse them.
    [[nodiscard]] std::size_t renderQueuedSamples() const;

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
    // Capture side: analyses the queued far-end frames that end by `until`
    // (on the capture side's count).
    void analyzeRenderUntil(std::int64_t until);

    // A far-end frame and where it ends on the capture side's count.
    struct RenderFrame {
        std::int64_t end;
        std::vector<float> samples;
    };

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
    mutable std::mutex renderQueueLock_;
    std::deque<RenderFrame> renderQueue_; // guarded by renderQueueLock_
    std::int64_t renderAnalyzedEnd_ = -1; // capture side: the end of the far end analysed so far
    EchoLagEstimator lagEstimator_;
};

} // namespace kelvor
