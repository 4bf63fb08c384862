#include "toolkit/Sampler.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/Kernels.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>

namespace kelvor::toolkit {

namespace {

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
    if (settings_.topK > 0 && static_cast<std::size_t>(settings_.topK) < values.size()) {
        return sampleLeading(values, peak);
    }
    return settings_.topP >= 1.0f ? sampleSoftmax(values, peak) : sampleNucleus(values, peak);
}

std::int32_t Sampler::sampleSoftmax(std::span<const float> logits, float peak) {
    weights_.resize(logits.size());
    const double total =
        expShifted(logits.data(), weights_.data(), logits.size(), peak, 1.0f / settings_.temperature);
    return drawFromWeights(total);
}

std::int32_t Sampler::sampleNucleus(std::span<const float> logits, float peak) {
    // Buckets of kBucketsPerUnit per unit of (peak - logit) / temperature, the last one taking
    // everything further down (weights below e^-32 of the peak's) and NaN.
    constexpr float kBucketsPerUnit = 32.0f;
    constexpr std::size_t kLastBucket = 32 * 32;
    const float scale = kBucketsPerUnit / settings_.temperature;
    const auto bucketOf = [&](float logit) {
        const float at = (peak - logit) * scale;
        return at < static_cast<float>(kLastBucket) ? static_cast<std::size_t>(at) : kLastBucket;
    };
    const std::size_t n = logits.size();
    weights_.resize(n);
    const double total = expShifted(logits.data(), weights_.data(), n, peak, 1.0f / settings_.temperature);
    bucketMass_.assign(kLastBucket + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        bucketMass_[bucketOf(logits[i])] += weights_[i];
    }
    // The nucleus takes every bucket above the one where the running mass reaches top-p, and a
    // leading part of that one.
    const double target = static_cast<double>(settings_.topP) * total;
    double above = 0.0;
    std::size_t boundary = 0;
    while (boundary < kLastBucket && above + bucketMass_[boundary] < target) {
        above += bucketMass_[boundary++];
    }
    order_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t bucket = bucketOf(logits[i]);
        if (bucket > boundary) {
            weights_[i] = 0.0f;
        } else if (bucket == boundary) {
            order_.push_back(static_cast<std::int32_t>(i));
        }
    }
    // Descending logit, ties by lower id: the order a full sort would give.
    std::sort(order_.begin(), order_.end(), [&](std::int32_t a, std::int32_t b) {
        const float la = logits[static_cast<std::size_t>(a)];
        const float lb = logits[static_cast<std::size_t>(b)];
        return la > lb || (la == lb && a < b);
    });
    double kept = above;
    std::size_t inside = 0;
    while (inside < order_.size() && kept < target) {
        kept += weights_[static_cast<std::size_t>(order_[inside++])];
    }
    for (std::size_t i = inside; i < order_.size(); ++i) {
        weights_[static_cast<std::size_t>(order_[i])] = 0.0f;
    }
    return drawFromWeights(kept);
}

std::int32_t Sampler::drawFromWeights(double total) {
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
    // The k leading tokens (k is small), then the smallest leading part of them that holds top-p of
    // their mass.
    const double temperature = settings_.temperature;
    const auto k = static_cast<std::size_t>(settings_.topK);
    selectLeading(logits, k);
    auto& weights = leadingWeights_;
    weights.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        weights[i] =
            std::exp(static_cast<double>(logits[static_cast<std::size_t>(order_[i])] - peak) / temperature);
    }
    const double target =
        static_cast<double>(settings_.topP) * std::accumulate(weights.begin(), weights.end(), 0.0);
    double kept = 0.0;
    std::size_t count = 0;
    while (count < k && (count == 0 || kept < target)) {
        kept += weights[count++];
    }
    std::uniform_real_distribution<double> uniform(0.0, kept);
    double remaining = uniform(generator_);
    for (std::size_t i = 0; i < count; ++i) {
        remaining -= weights[i];
        if (remaining < 0.0) {
            return order_[i];
        }
    }
    return order_[count - 1];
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
