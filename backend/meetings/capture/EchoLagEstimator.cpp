#include "meetings/capture/EchoLagEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kelvor {

namespace {

// The far end is kept for the window, shifted by every lag, and for a
// microphone side that falls behind; the microphone for the window behind the
// far end's newest frame at the earliest lag.
constexpr auto earliest = static_cast<std::size_t>(-EchoLagEstimator::minLagFrames);
constexpr std::size_t keptFrames =
    EchoLagEstimator::windowFrames + earliest + EchoLagEstimator::maxLagFrames + 200;
constexpr std::size_t keptCaptureFrames = EchoLagEstimator::windowFrames + earliest;

// Pearson's r of two equally long runs; none when either is flat.
std::optional<double> correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const auto n = static_cast<double>(a.size());
    double meanA = 0;
    double meanB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= n;
    meanB /= n;
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i] - meanA;
        const double y = b[i] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A contour that moves less than about 3 dB carries no timing.
    if (aa < 9.0 * n || bb < 9.0 * n) {
        return std::nullopt;
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace

float EchoLagEstimator::levelOf(std::span<const float> samples) {
    double sum = 0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    const double mean = samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
    return static_cast<float>(10.0 * std::log10(mean + 1e-9)); // silence sits at -90 dB
}

void EchoLagEstimator::addRender(std::int64_t frame, std::span<const float> samples) {
    const float level = levelOf(samples);
    const std::lock_guard lock(renderLock_);
    if (render_.empty() || frame < renderFirst_ ||
        frame - renderFirst_ >= static_cast<std::int64_t>(render_.size() + keptFrames)) {
        render_.assign(1, level);
        renderFirst_ = frame;
        return;
    }
    const auto index = static_cast<std::size_t>(frame - renderFirst_);
    if (index < render_.size()) {
        render_[index] = level; // the start moved back onto a frame already seen
    } else {
        // A start that moved forward leaves a gap: the level carries over it.
        render_.resize(index, render_.back());
        render_.push_back(level);
    }
    while (render_.size() > keptFrames) {
        render_.pop_front();
        ++renderFirst_;
    }
}

void EchoLagEstimator::addCapture(std::int64_t frame, std::span<const float> samples) {
    if (capture_.empty() || frame != captureFirst_ + static_cast<std::int64_t>(capture_.size())) {
        capture_.clear();
        captureFirst_ = frame;
        sinceEstimate_ = 0;
    }
    capture_.push_back(levelOf(samples));
    while (capture_.size() > keptCaptureFrames) {
        capture_.pop_front();
        ++captureFirst_;
    }
    if (++sinceEstimate_ >= intervalFrames) {
        sinceEstimate_ = 0;
        estimate();
    }
}

void EchoLagEstimator::estimate() {
    const std::lock_guard lock(renderLock_);
    const std::int64_t captureEnd = captureFirst_ + static_cast<std::int64_t>(capture_.size());
    const std::int64_t renderEnd = renderFirst_ + static_cast<std::int64_t>(render_.size());
    std::optional<double> best;
    int bestLag = 0;
    for (int lag = minLagFrames; lag <= maxLagFrames; ++lag) {
        // Microphone frame m hears far-end frame m - lag. The latest stretch
        // of the microphone that the far end received so far covers at this
        // lag: a second or two at first, later the whole window.
        const std::int64_t end = std::min(captureEnd, renderEnd + lag);
        const std::int64_t begin = std::max(captureFirst_, end - static_cast<std::int64_t>(windowFrames));
        const std::int64_t from = begin - lag - renderFirst_;
        if (end - begin < static_cast<std::int64_t>(intervalFrames) || from < 0) {
            continue;
        }
        const std::vector<float> heard(capture_.begin() + (begin - captureFirst_),
                                       capture_.begin() + (end - captureFirst_));
        const std::vector<float> played(render_.begin() + from,
                                        render_.begin() + from + static_cast<std::ptrdiff_t>(heard.size()));
        const auto r = correlation(heard, played);
        if (r && (!best || *r > *best)) {
            best = r;
            bestLag = lag;
        }
    }
    if (!best || *best < minCorrelation) {
        return;
    }
    // Every move makes the canceller's filter start over: a move by one
    // frame, which rounding alone may cause, is taken once it shows twice.
    if (std::abs(bestLag - lag_) > 1 || bestLag == candidate_) {
        lag_ = bestLag;
    }
    candidate_ = bestLag;
}

} // namespace kelvor
