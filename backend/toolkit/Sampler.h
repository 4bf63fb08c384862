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
// Never sorts the whole vocabulary: with top-p 1 and top-k 0 it draws straight from the softmax; a
// bare nucleus (top-p below 1, top-k 0) is found by summing the weights in buckets of logit and
// sorting only the bucket where it ends; with top-k it selects the k leading candidates. Not
// thread-safe; one per generation.
class Sampler {
public:
    // Throws ToolkitError for settings outside their ranges.
    explicit Sampler(SamplingSettings settings);

    // `recent` are the latest tokens of the context (for the repetition penalty).
    std::int32_t sample(std::span<const float> logits, std::span<const std::int32_t> recent = {});

    [[nodiscard]] const SamplingSettings& settings() const noexcept { return settings_; }

private:
    // Logits with the repetition penalty applied (a copy only when the penalty is on).
    std::span<const float> penalised(std::span<const float> logits, std::span<const std::int32_t> recent);
    std::int32_t sampleSoftmax(std::span<const float> logits, float peak);
    std::int32_t sampleNucleus(std::span<const float> logits, float peak);
    std::int32_t sampleLeading(std::span<const float> logits, float peak);
    // A draw from weights_ (every token's, zero for those left out), which sum to about `total`.
    std::int32_t drawFromWeights(double total);
    // The `count` leading tokens, best first, into order_.
    void selectLeading(std::span<const float> logits, std::size_t count);

    SamplingSettings settings_;
    std::mt19937_64 generator_;
    std::vector<float> adjusted_;
    std::vector<float> weights_;
    std::vector<double> bucketMass_;
    std::vector<double> leadingWeights_;
    std::vector<std::int32_t> order_;
};

} // namespace kelvor::toolkit
