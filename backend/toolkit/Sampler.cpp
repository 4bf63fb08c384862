#include "toolkit/Sampler.h"

#include "toolkit/Kernels.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace kelvor::toolkit {

namespace {

// Candidates examined first for a nucleus; doubled until the nucleus fits.
constexpr std::size_t kFirstCandidates = 64;

// The largest value; NaN never wins. Independent lanes let the compiler vectorise the pass.
float peakOf(std::span<const float> values) {
    constexpr std::size_t kLanes = 16;
    float lanes[kLanes];
    std::fill(std::begin(lanes), std::end(lanes), -std::numeric_limits<float>::infinity());
    std::size_t i = 0;
    for (; i + kLanes <= values.size(); i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            lanes[j] = values[i + j] > lanes[j] ? values[i + j] : lanes[j];
        }
    }
    for (; i < values.size(); ++i) {
        lanes[0] = values[i] > lanes[0] ? values[i] : lanes[0];
    }
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

// The first index where the running total of `weights` exceeds `target`, or weights.size() when
// rounding leaves it short. Whole blocks are skipped by their sums, so only one block is walked
// value by value.
std::size_t firstPast(std::span<const float> weights, double target) {
    constexpr std::size_t kBlock = 256;
    constexpr std::size_t kLanes = 8;
    std::size_t begin = 0;
    for (; begin + kBlock <= weights.size(); begin += kBlock) {
        double lanes[kLanes] = {};
        for (std::size_t i = begin; i < begin + kBlock; i += kLanes) {
            for (std::size_t j = 0; j < kLanes; ++j) {
                lanes[j] += weights[i + j];
            }
        }
        double block = 0.0;
        for (const double lane : lanes) {
            block += lane;
        }
        if (target - block < 0.0) {
            break;
        }
        target -= block;
    }
    for (std::size_t i = begin; i < weights.size(); ++i) {
        target -= weights[i];
        if (target < 0.0) {
            return i;
        }
    }
    return weights.size();
}

} // namespace

Sampler::Sampler(SamplingSettings settings) : settings_(settings), generator_(settings.seed) {
    if (!(settings_.topP > 0.0f) || settings_.topP > 1.0f || settings_.topK < 0 ||
        !(settings_.repetitionPenalty > 0.0f) || settings_.repetitionContext < 0 ||
        std::isnan(settings_.temperature)) {
        throw ToolkitError("invalid sampling settings");
    }
}

std::span<const float> Sampler::penalised(std::span<const float> logits,
                                          std::span<const std::int32_t> recent) {
    if (settings_.repetitionPenalty == 1.0f || recent.empty() || settings_.repetitionContext == 0) {
        return logits;
    }
    adjusted_.assign(logits.begin(), logits.end());
    const std::size_t context =
        std::min(recent.size(), static_cast<std::size_t>(settings_.repetitionContext));
    std::vector<std::int32_t> seen(recent.end() - static_cast<std::ptrdiff_t>(context), recent.end());
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (const auto token : seen) {
        if (token >= 0 && static_cast<std::size_t>(token) < adjusted_.size()) {
            float& value = adjusted_[static_cast<std::size_t>(token)];
            value = value > 0.0f ? value / settings_.repetitionPenalty : value * settings_.repetitionPenalty;
        }
    }
    return adjusted_;
}

std::int32_t Sampler::sample(std::span<const float> logits, std::span<const std::int32_t> recent) {
    if (logits.empty()) {
        throw ToolkitError("cannot sample from empty logits");
    }
    const auto values = penalised(logits, recent);
    if (settings_.temperature <= 0.0f) {
        return static_cast<std::int32_t>(std::max_element(values.begin(), values.end()) - values.begin());
    }
    const float peak = peakOf(values);
    const bool everyToken =
        settings_.topP >= 1.0f &&
        (settings_.topK == 0 || static_cast<std::size_t>(settings_.topK) >= values.size());
    return everyToken ? sampleSoftmax(values, peak) : sampleLeading(values, peak);
}

std::int32_t Sampler::sampleSoftmax(std::span<const float> logits, float peak) {
    weights_.resize(logits.size());
    const double total =
        expShifted(logits.data(), weights_.data(), logits.size(), peak, 1.0f / settings_.temperature);
    std::uniform_real_distribution<double> uniform(0.0, total);
    if (const std::size_t chosen = firstPast(weights_, uniform(generator_)); chosen < weights_.size()) {
        return static_cast<std::int32_t>(chosen);
    }
    // Rounding left a sliver: the last token with any weight.
    for (std::size_t i = weights_.size(); i-- > 0;) {
        if (weights_[i] > 0.0f) {
            return static_cast<std::int32_t>(i);
        }
    }
    return static_cast<std::int32_t>(weights_.size() - 1);
}

std::int32_t Sampler::sampleLeading(std::span<const float> logits, float peak) {
    const double temperature = settings_.temperature;
    const std::size_t limit = settings_.topK > 0
                                  ? std::min(logits.size(), static_cast<std::size_t>(settings_.topK))
                                  : logits.size();
    const bool nucleus = settings_.topP < 1.0f;
    // Mass the nucleus is measured against: the kept top-k, or every token.
    double total = 0.0;
    if (nucleus && limit == logits.size()) {
        for (const float value : logits) {
            total += std::exp(static_cast<double>(value - peak) / temperature);
        }
    }
    // With top-k the whole kept set is selected at once (k is small); a bare nucleus starts small.
    std::size_t candidates = nucleus && limit == logits.size() ? std::min(limit, kFirstCandidates) : limit;
    auto& weights = leadingWeights_;
    for (;;) {
        selectLeading(logits, candidates);
        weights.resize(candidates);
        for (std::size_t i = 0; i < candidates; ++i) {
            weights[i] = std::exp(static_cast<double>(logits[static_cast<std::size_t>(order_[i])] - peak) /
                                  temperature);
        }
        if (limit < logits.size()) {
            total = std::accumulate(weights.begin(), weights.end(), 0.0);
        }
        if (!nucleus) {
            break;
        }
        // The smallest leading set whose share reaches top-p.
        double cumulative = 0.0;
        std::size_t kept = 0;
        while (kept < candidates && cumulative / total < settings_.topP) {
            cumulative += weights[kept++];
        }
        if (cumulative / total >= settings_.topP || candidates == limit) {
            weights.resize(kept);
            break;
        }
        candidates = std::min(limit, candidates * 4);
    }
    const double kept = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::uniform_real_distribution<double> uniform(0.0, kept);
    double target = uniform(generator_);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        target -= weights[i];
        if (target < 0.0) {
            return order_[i];
        }
    }
    return order_[weights.size() - 1];
}

void Sampler::selectLeading(std::span<const float> logits, std::size_t count) {
    // Descending logit, ties by lower id: the order a full sort would give.
    const auto before = [&](std::int32_t a, std::int32_t b) {
        const float la = logits[static_cast<std::size_t>(a)];
        const float lb = logits[static_cast<std::size_t>(b)];
        return la > lb || (la == lb && a < b);
    };
    // A heap of the best `count` so far with the weakest on top; most tokens fail one comparison.
    order_.clear();
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const auto token = static_cast<std::int32_t>(i);
        if (order_.size() < count) {
            order_.push_back(token);
            std::push_heap(order_.begin(), order_.end(), before);
        } else if (before(token, order_.front())) {
            std::pop_heap(order_.begin(), order_.end(), before);
            order_.back() = token;
            std::push_heap(order_.begin(), order_.end(), before);
        }
    }
    std::sort_heap(order_.begin(), order_.end(), before);
}

} // namespace kelvor::toolkit
