#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace kelvor::toolkit {

struct SamplingSettings {
    // 0 or below: greedy (the most likely token).
    float temperature = 0.0f;
    // Nucleus threshold; 1 keeps every token.
    float topP = 1.0f;
    // Keep only the k most likely tokens; 0 turns it off.
    int topK = 0;
    // Penalty for tokens among the last `repetitionContext` tokens; 1 turns it off.
    float repetitionPenalty = 1.0f;
    int repetitionContext = 20;
    std::uint64_t seed = 0;
};

// Picks the next token from logits; holds its own seeded generator so a run is reproducible.
class Sampler {
public:
    explicit Sampler(SamplingSettings settings);

    // `recent` are the latest tokens of the context (for the repetition penalty).
    std::int32_t sample(std::span<const float> logits, std::span<const std::int32_t> recent = {});

    [[nodiscard]] const SamplingSettings& settings() const noexcept { return settings_; }

private:
    SamplingSettings settings_;
    std::mt19937_64 generator_;
    std::vector<float> adjusted_;
    std::vector<std::int32_t> order_;
};

} // namespace kelvor::toolkit
