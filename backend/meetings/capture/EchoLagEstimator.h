#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

namespace kelvor {

// Finds how much later the microphone hears the far end than the system-audio
// lane's sample count says, from the loudness contours of 10 ms frames of the
// two sides: the speakers play behind the tap by their own latency, and the
// sound server's streams may start apart, and the system-audio lane may hand
// its audio over late (what its mixer holds). The lag is looked for once a
// second, each lag over the last seconds of the microphone (up to
// windowFrames) that the far end received so far covers at that lag, and
// kept until a clear new one shows.
// Thread-safety: addRender runs on one thread, addCapture and lagFrames on
// another; the render contour they share is guarded.
class EchoLagEstimator {
public:
    // Early: as far as the canceller waits for the far end (its hold-back
    // and its longest wait); late: as far as its longest delay (490 ms) reaches.
    static constexpr int minLagFrames = -75; // the microphone 750 ms early
    static constexpr int maxLagFrames = 24;  // 240 ms late
    static constexpr std::size_t windowFrames = 300;
    static constexpr std::size_t intervalFrames = 100;
    // How alike the contours must be at the best lag to take it (Pearson's r).
    static constexpr double minCorrelation = 0.5;

    // The level of one far-end frame, at `frame` frames on the capture side's count.
    void addRender(std::int64_t frame, std::span<const float> samples);
    // The level of microphone frame `frame` (0, 1, 2 … on its own count), before cleaning.
    void addCapture(std::int64_t frame, std::span<const float> samples);
    // Frames the microphone hears the far end late (negative: early); 0 until found.
    [[nodiscard]] int lagFrames() const noexcept { return lag_; }

    [[nodiscard]] static float levelOf(std::span<const float> samples);

private:
    void estimate();

    std::mutex renderLock_;
    std::deque<float> render_;     // guarded by renderLock_
    std::int64_t renderFirst_ = 0; // guarded: the frame of render_.front()
    std::deque<float> capture_;    // capture side
    std::int64_t captureFirst_ = 0;
    std::size_t sinceEstimate_ = 0;
    int lag_ = 0;
    int candidate_ = 0; // the last estimate's best lag
};

} // namespace kelvor
