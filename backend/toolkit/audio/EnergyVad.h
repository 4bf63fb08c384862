#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kelvor::toolkit {

// An energy voice-activity detector: samples are cut from the start into frames of
// sampleRate x frameLength samples (advancing by that length less the overlap; the last frame may
// be shorter) and a frame is voiced when the root mean square of its samples exceeds the
// threshold. Immutable; safe from any thread.
class EnergyVad {
public:
    EnergyVad(std::size_t sampleRate, float frameLengthSeconds, float frameOverlapSeconds,
              float energyThreshold);

    [[nodiscard]] std::size_t frameSamples() const noexcept { return frameSamples_; }
    // One flag per frame: ceil(n / frameSamples) frames without overlap.
    [[nodiscard]] std::vector<bool> voiceActivity(std::span<const float> samples) const;

    [[nodiscard]] static double rootMeanSquare(std::span<const float> samples) noexcept;

private:
    std::size_t frameSamples_;
    std::size_t hopSamples_;
    float threshold_;
};

} // namespace kelvor::toolkit
