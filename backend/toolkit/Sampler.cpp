#include "toolkit/Sampler.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvor::toolkit {

Sampler::Sampler(SamplingSettings settings) : settings_(settings), generator_(settings.seed) {
    if (!(settings_.topP > 0.0f) || settings_.topP > 1.0f || settings_.topK < 0 ||
        !(settings_.repetitionPenalty > 0.0f) || settings_.repetitionContext < 0 ||
        std::isnan(settings_.temperature)) {
        throw ToolkitError("invalid sampling settings");
    }
}

std::int32_t Sampler::sample(std::span<const float> logits, std::span<const std::int32_t> recent) {
    if (logits.empty()) {
        throw ToolkitError("cannot sample from empty logits");
    }
    adjusted_.assign(logits.begin(), logits.end());
    if (settings_.repetitionPenalty != 1.0f) {
        const std::size_t context =
            std::min(recent.size(), static_cast<std::size_t>(settings_.repetitionContext));
        std::vector<std::int32_t> seen(recent.end() - static_cast<std::ptrdiff_t>(context), recent.end());
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        for (const auto token : seen) {
            if (token >= 0 && static_cast<std::size_t>(token) < adjusted_.size()) {
                float& value = adjusted_[static_cast<std::size_t>(token)];
                value =
                    value > 0.0f ? value / settings_.repetitionPenalty : value * settings_.repetitionPenalty;
            }
        }
    }
    const auto argmax = [this] {
        return static_cast<std::int32_t>(std::max_element(adjusted_.begin(), adjusted_.end()) -
                                         adjusted_.begin());
    };
    if (settings_.temperature <= 0.0f) {
        return argmax();
    }
    // Candidates in descending order of logit; top-k and top-p only ever keep a prefix of it.
    order_.resize(adjusted_.size());
    std::iota(order_.begin(), order_.end(), 0);
    const auto byLogit = [this](std::int32_t a, std::int32_t b) {
        return adjusted_[static_cast<std::size_t>(a)] > adjusted_[static_cast<std::size_t>(b)] ||
               (adjusted_[static_cast<std::size_t>(a)] == adjusted_[static_cast<std::size_t>(b)] && a < b);
    };
    std::size_t keep = order_.size();
    if (settings_.topK > 0 && static_cast<std::size_t>(settings_.topK) < keep) {
        keep = static_cast<std::size_t>(settings_.topK);
        std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(keep), order_.end(),
                          byLogit);
    } else {
        std::sort(order_.begin(), order_.end(), byLogit);
    }
    const float peak = adjusted_[static_cast<std::size_t>(order_[0])];
    std::vector<double> weights(keep);
    double total = 0.0;
    for (std::size_t i = 0; i < keep; ++i) {
        weights[i] = std::exp(static_cast<double>(adjusted_[static_cast<std::size_t>(order_[i])] - peak) /
                              settings_.temperature);
        total += weights[i];
    }
    if (settings_.topP < 1.0f) {
        double cumulative = 0.0;
        std::size_t nucleus = 0;
        while (nucleus < keep) {
            cumulative += weights[nucleus] / total;
            ++nucleus;
            if (cumulative >= settings_.topP) {
                break;
            }
        }
        keep = nucleus;
        weights.resize(keep);
        total = std::accumulate(weights.begin(), weights.end(), 0.0);
    }
    std::uniform_real_distribution<double> uniform(0.0, total);
    double target = uniform(generator_);
    for (std::size_t i = 0; i < keep; ++i) {
        target -= weights[i];
        if (target < 0.0) {
            return order_[i];
        }
    }
    return order_[keep - 1];
}

} // namespace kelvor::toolkit
