#pragma once

#include "meetings/capture/EchoCancellerShim.h"
#include "platform/audio/AudioDevices.h"
#include "toolkit/audio/StreamingResampler.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvor {

// Removes from the microphone what the speakers play. The system audio is the
// far end (render side), the microphone the near end (capture side); both
// arrive in any format and are brought to the processing format (48000 Hz
// mono float) by a streaming converter per side, kept while the side's format
// stays. Capture audio is held back by a fixed delay before it is cleaned, so
// the far-end audio behind its echo has been analysed by then; it leaves in
// arrival order, in whole 10 ms frames. Until the first render frame, capture
// frames pass through untouched (still held back).
// Thread-safety: analyzeRender runs on one thread (the system-audio lane's),
// processCapture and processCaptureFrames on another (the microphone lane's);
// the one flag they share is guarded. Buffers that cannot be converted are dropped.
class MeetingEchoCanceller {
public:
    static constexpr int processingRate = 48000;
    static constexpr AudioFormat processingFormat{processingRate, 1};

    // None when the canceller cannot be set up.
    static std::unique_ptr<MeetingEchoCanceller> create(std::int64_t captureDelayMS);
    ~MeetingEchoCanceller();
    MeetingEchoCanceller(const MeetingEchoCanceller&) = delete;
    MeetingEchoCanceller& operator=(const MeetingEchoCanceller&) = delete;

    void analyzeRender(const AudioBuffer& buffer);
    // Cleaned microphone audio that is ready, in the processing format.
    std::optional<AudioBuffer> processCapture(const AudioBuffer& buffer);
    // The first `frames` frames of pending capture audio, cleaned; none for 0
    // or less. The caller asks for at most capturePendingSamples() / frameSize().
    std::optional<AudioBuffer> processCaptureFrames(std::int64_t frames);

    [[nodiscard]] std::size_t frameSize() const noexcept { return frameSize_; }
    [[nodiscard]] std::size_t captureDelaySamples() const noexcept { return captureDelaySamples_; }
    // Capture side only (its thread).
    [[nodiscard]] std::size_t capturePendingSamples() const noexcept { return capturePending_.size(); }
    [[nodiscard]] int captureConverterCreations() const noexcept { return captureConverter_.creations; }
    // Render side only (its thread).
    [[nodiscard]] std::size_t renderPendingSamples() const noexcept { return renderPending_.size(); }
    [[nodiscard]] bool renderActive() const;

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

    const std::unique_ptr<ShimHandle, Deleter> handle_;
    const std::size_t frameSize_;
    const std::size_t captureDelaySamples_;
    Converter renderConverter_;         // render side
    std::vector<float> renderPending_;  // render side
    Converter captureConverter_;        // capture side
    std::vector<float> capturePending_; // capture side
    mutable std::mutex stateLock_;
    bool renderActive_ = false; // guarded by stateLock_
};

} // namespace kelvor
