#include "toolkit/whisper/LogMel.h"

#include "toolkit/Linear.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <fftw3.h>
#include <limits>
#include <memory>
#include <numbers>

namespace kelvor::toolkit::whisper {

namespace {

constexpr double kLinearStep = 200.0 / 3.0; // Hz per mel below 1 kHz
constexpr double kLogStart = 1000.0;
constexpr double kLogStartMel = kLogStart / kLinearStep; // 15
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) {
    return hz >= kLogStart ? kLogStartMel + std::log(hz / kLogStart) / kLogStep : hz / kLinearStep;
}

double melToHz(double mel) {
    return mel >= kLogStartMel ? kLogStart * std::exp(kLogStep * (mel - kLogStartMel)) : mel * kLinearStep;
}

// One plan for the process: FFTW plans are made once (under the static's guard) and may then
// execute from any thread on other buffers.
class FftPlan {
public:
    FftPlan() {
        std::vector<float> in(kFftSize);
        std::vector<fftwf_complex> out(kFftSize / 2 + 1);
        plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kFftSize), in.data(), out.data(),
                                      FFTW_ESTIMATE | FFTW_UNALIGNED);
        if (plan_ == nullptr) {
            throw ToolkitError("cannot plan the audio front-end's FFT");
        }
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;
    ~FftPlan() { fftwf_destroy_plan(plan_); }

    void run(float* in, fftwf_complex* out) const { fftwf_execute_dft_r2c(plan_, in, out); }

private:
    fftwf_plan plan_ = nullptr;
};

const FftPlan& fftPlan() {
    static const FftPlan plan;
    return plan;
}

} // namespace

std::vector<float> melFilters(std::size_t melCount, std::size_t fftSize, std::size_t sampleRate) {
    const std::size_t bins = fftSize / 2 + 1;
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    std::vector<double> edges(melCount + 2);
    const double top = hzToMel(nyquist);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        edges[i] = melToHz(top * static_cast<double>(i) / static_cast<double>(melCount + 1));
    }
    std::vector<float> filters(melCount * bins);
    for (std::size_t m = 0; m < melCount; ++m) {
        const double lowWidth = edges[m + 1] - edges[m];
        const double highWidth = edges[m + 2] - edges[m + 1];
        const double norm = 2.0 / (edges[m + 2] - edges[m]);
        for (std::size_t k = 0; k < bins; ++k) {
            const double hz = nyquist * static_cast<double>(k) / static_cast<double>(bins - 1);
            const double rising = (hz - edges[m]) / lowWidth;
            const double falling = (edges[m + 2] - hz) / highWidth;
            filters[m * bins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return filters;
}

LogMelSpectrogram logMelSpectrogram(std::span<const float> samples, std::size_t melCount,
                                    std::size_t paddingSamples) {
    const std::size_t length = samples.size() + paddingSamples;
    constexpr std::size_t half = kFftSize / 2;
    if (length <= half) {
        throw ToolkitError("audio is too short for a spectrogram");
    }
    const auto at = [&](std::size_t i) { return i < samples.size() ? samples[i] : 0.0f; };
    // Reflect padding by half a window on both sides (the edge sample is not repeated).
    const auto padded = [&](std::ptrdiff_t i) {
        const auto n = static_cast<std::ptrdiff_t>(length);
        if (i < 0) {
            i = -i;
        } else if (i >= n) {
            i = 2 * (n - 1) - i;
        }
        return at(static_cast<std::size_t>(i));
    };
    const std::size_t frames = length / kHopLength; // the STFT's last frame is dropped
    constexpr std::size_t bins = kFftSize / 2 + 1;
    std::vector<float> window(kFftSize);
    for (std::size_t i = 0; i < kFftSize; ++i) {
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                            static_cast<double>(kFftSize)));
    }
    std::vector<float> power(frames * bins);
    std::vector<float> frame(kFftSize);
    std::vector<fftwf_complex> spectrum(bins);
    const auto& plan = fftPlan();
    for (std::size_t f = 0; f < frames; ++f) {
        const auto start = static_cast<std::ptrdiff_t>(f * kHopLength) - static_cast<std::ptrdiff_t>(half);
        for (std::size_t i = 0; i < kFftSize; ++i) {
            frame[i] = padded(start + static_cast<std::ptrdiff_t>(i)) * window[i];
        }
        plan.run(frame.data(), spectrum.data());
        for (std::size_t k = 0; k < bins; ++k) {
            power[f * bins + k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
        }
    }
    thread_local std::size_t cachedCount = 0;
    thread_local std::vector<float> filters;
    if (cachedCount != melCount) {
        filters = melFilters(melCount);
        cachedCount = melCount;
    }
    LogMelSpectrogram mel{frames, melCount, std::vector<float>(frames * melCount)};
    // OpenBLAS's own threads would compete with the engine's pool.
    useSingleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(frames), static_cast<int>(melCount),
                static_cast<int>(bins), 1.0f, power.data(), static_cast<int>(bins), filters.data(),
                static_cast<int>(bins), 0.0f, mel.values.data(), static_cast<int>(melCount));
    float peak = -std::numeric_limits<float>::infinity();
    for (auto& v : mel.values) {
        v = std::log10(std::max(v, 1e-10f));
        peak = std::max(peak, v);
    }
    for (auto& v : mel.values) {
        v = (std::max(v, peak - 8.0f) + 4.0f) / 4.0f;
    }
    return mel;
}

std::vector<float> melWindow(const LogMelSpectrogram& mel, std::size_t first) {
    std::vector<float> window(kWindowFrames * mel.melCount, 0.0f);
    if (first < mel.frames) {
        const std::size_t frames = std::min(kWindowFrames, mel.frames - first);
        std::copy_n(mel.values.begin() + static_cast<std::ptrdiff_t>(first * mel.melCount),
                    frames * mel.melCount, window.begin());
    }
    return window;
}

} // namespace kelvor::toolkit::whisper
