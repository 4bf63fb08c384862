#include "toolkit/audio/EnergyVad.h"

#include <algorithm>
#include <cmath>

namespace kelvor::toolkit {

EnergyVad::EnergyVad(std::size_t sampleRate, float frameLengthSeconds, float frameOverlapSeconds,
                     float energyThreshold)
    : frameSamples_(std::max<std::size_t>(
          1, static_cast<std::size_t>(static_cast<float>(sampleRate) * std::max(0.0f, frameLengthSeconds)))),
      hopSamples_(std::max<std::size_t>(
          1, frameSamples_ -
                 std::min(frameSamples_ - 1, static_cast<std::size_t>(static_cast<float>(sampleRate) *
                                                                      std::max(0.0f, frameOverlapSeconds))))),
      threshold_(energyThreshold) {}

double EnergyVad::rootMeanSquare(std::span<const float> samples) noexcept {
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (const float s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<bool> EnergyVad::voiceActivity(std::span<const float> samples) const {
    std::vector<bool> flags;
    for (std::size_t start = 0; start < samples.size(); start += hopSamples_) {
        const std::size_t length = std::min(frameSamples_, samples.size() - start);
        flags.push_back(rootMeanSquare(samples.subspan(start, length)) > threshold_);
    }
    return flags;
}

} // namespace kelvor::toolkit
