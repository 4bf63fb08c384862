#pragma once

#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace kelvor::toolkit {

// Converts a continuous stream of interleaved float frames to mono at another
// rate, buffer by buffer: the channels are averaged, and the resampler's
// filter state (and any samples it holds back) carries over from one call to
// the next, so consecutive buffers join without clicks. Equal rates pass the
// mono samples through. Not thread-safe: one stream, one caller at a time.
class StreamingResampler {
public:
    // Throws AudioFileError when the rates or the channel count are unusable.
    StreamingResampler(double fromRate, int channelCount, double toRate);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // The mono samples that `interleaved` yields now; empty when the
    // resampler holds everything back for the moment. Throws AudioFileError
    // when the conversion fails.
    [[nodiscard]] std::vector<float> process(std::span<const float> interleaved);

    [[nodiscard]] double fromRate() const noexcept { return fromRate_; }
    [[nodiscard]] int channelCount() const noexcept { return channelCount_; }
    [[nodiscard]] double toRate() const noexcept { return toRate_; }

private:
    struct Deleter {
        void operator()(soxr* state) const noexcept;
    };

    const double fromRate_;
    const int channelCount_;
    const double toRate_;
    std::unique_ptr<soxr, Deleter> state_; // none for equal rates
    std::vector<float> mono_;
};

} // namespace kelvor::toolkit
