#include "toolkit/models/MixtureOfExperts.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kelvor::toolkit {

namespace {

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

struct ExpertScratch {
    std::vector<float> logits, gateOut, weights, activated, up, expertOut;
};

} // namespace

MixtureOfExperts::MixtureOfExperts(Shape shape, Linear router) : shape_(shape), router_(std::move(router)) {}

MixtureOfExperts MixtureOfExperts::load(const WeightStore& store, const std::string& module,
                                        const Shape& shape, const QuantizationConfig& quantization) {
    if (shape.experts == 0 || shape.perToken == 0 || shape.perToken > shape.experts) {
        throw ToolkitError("num_experts_per_tok must be between 1 and num_experts");
    }
    MixtureOfExperts block(shape,
                           Linear::load(store, module + ".gate", shape.experts, shape.hidden, quantization));
    block.experts_.reserve(shape.experts);
    for (std::size_t e = 0; e < shape.experts; ++e) {
        block.experts_.push_back(SwiGluMlp::loadStacked(store, module + ".switch_mlp", e, shape.experts,
                                                        shape.hidden, shape.expertIntermediate,
                                                        quantization));
    }
    if (shape.sharedIntermediate > 0) {
        block.shared_.push_back(SwiGluMlp::load(store, module + ".shared_expert", shape.hidden,
                                                shape.sharedIntermediate, quantization));
        block.sharedGate_.push_back(
            Linear::load(store, module + ".shared_expert_gate", 1, shape.hidden, quantization));
    }
    return block;
}

std::size_t MixtureOfExperts::weightBytesPerToken() const noexcept {
    std::size_t total = router_.weightBytes() + shape_.perToken * experts_.front().weightBytes();
    for (const auto& expert : shared_) {
        total += expert.weightBytes();
    }
    for (const auto& gate : sharedGate_) {
        total += gate.weightBytes();
    }
    return total;
}

std::vector<Linear*> MixtureOfExperts::decodeProducts() {
    std::vector<Linear*> products{&router_};
    for (auto& expert : shared_) {
        const auto own = expert.decodeProducts();
        products.insert(products.end(), own.begin(), own.end());
    }
    for (auto& gate : sharedGate_) {
        products.push_back(&gate);
    }
    return products;
}

std::vector<Linear*> MixtureOfExperts::routedProducts() {
    std::vector<Linear*> products;
    for (auto& expert : experts_) {
        const auto own = expert.decodeProducts();
        products.insert(products.end(), own.begin(), own.end());
    }
    return products;
}

std::vector<MixtureOfExperts::Choice> MixtureOfExperts::route(const float* logits) const {
    const std::size_t count = shape_.experts;
    std::vector<float> scores(logits, logits + count);
    softmaxInPlace(scores.data(), count);
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Highest score first; equal scores keep the lower expert.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shape_.perToken),
                      order.end(), [&](std::size_t a, std::size_t b) {
                          return scores[a] > scores[b] || (scores[a] == scores[b] && a < b);
                      });
    std::vector<Choice> chosen(shape_.perToken);
    float total = 0.0f;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        chosen[i] = {order[i], scores[order[i]]};
        total += chosen[i].weight;
    }
    if (shape_.renormalise && total > 0.0f) {
        for (auto& choice : chosen) {
            choice.weight /= total;
        }
    }
    return chosen;
}

void MixtureOfExperts::decode(const float* x, const std::vector<Choice>& chosen, float* out, ThreadPool& pool,
                              Isa isa) const {
    const std::size_t hidden = shape_.hidden;
    const std::size_t width = shape_.expertIntermediate;
    const std::size_t sharedWidth = shape_.sharedIntermediate;
    // Blocks in one job: the chosen experts, then the shared expert.
    std::vector<const SwiGluMlp*> blocks;
    for (const auto& choice : chosen) {
        blocks.push_back(&experts_[choice.expert]);
    }
    for (const auto& expert : shared_) {
        blocks.push_back(&expert);
    }
    std::vector<std::size_t> offsets(blocks.size() + 1, 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        offsets[i + 1] = offsets[i] + (i < chosen.size() ? width : sharedWidth);
    }
    thread_local ExpertScratch scratchOfCaller;
    auto& scratch = scratchOfCaller;
    scratch.activated.resize(offsets.back());
    scratch.up.resize(offsets.back());
    scratch.expertOut.resize(blocks.size() * hidden);
    std::vector<SwiGluMlp::Prepared> prepared(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        // The routed experts read one int8 form of x when they decode from the file's layout.
        if (i > 0 && blocks[i]->gate().sharesPreparedInput(blocks[0]->gate())) {
            prepared[i] = prepared[0];
        } else {
            blocks[i]->prepare(x, prepared[i], isa);
        }
    }
    pool.parallelFor(
        offsets.back(),
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const std::size_t from = std::max(begin, offsets[i]);
                const std::size_t to = std::min(end, offsets[i + 1]);
                if (from < to) {
                    blocks[i]->activateRows(x, prepared[i], scratch.activated.data() + offsets[i],
                                            scratch.up.data() + offsets[i], from - offsets[i],
                                            to - offsets[i], isa);
                }
            }
        },
        16);
    std::vector<PreparedVector> down(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        down[i] = blocks[i]->prepareDown(scratch.activated.data() + offsets[i], isa);
    }
    pool.parallelFor(
        blocks.size() * hidden,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                const std::size_t from = std::max(begin, i * hidden);
                const std::size_t to = std::min(end, (i + 1) * hidden);
                if (from < to) {
                    blocks[i]->downRows(scratch.activated.data() + offsets[i], down[i],
                                        scratch.expertOut.data() + i * hidden, from - i * hidden,
                                        to - i * hidden, isa);
                }
            }
        },
        16);
    float sharedWeight = 0.0f;
    if (!sharedGate_.empty()) {
        float gate = 0.0f;
        sharedGate_.front().matVec(x, &gate, pool, isa);
        sharedWeight = sigmoid(gate);
    }
    for (std::size_t j = 0; j < hidden; ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            sum += chosen[i].weight * scratch.expertOut[i * hidden + j];
        }
        if (!shared_.empty()) {
            sum += sharedWeight * scratch.expertOut[chosen.size() * hidden + j];
        }
        out[j] = sum;
    }
}

void MixtureOfExperts::forward(const float* x, std::size_t m, float* out, ThreadPool& pool, Isa isa,
                               bool int8Prefill) const {
    const std::size_t hidden = shape_.hidden;
    thread_local ExpertScratch scratchOfCaller;
    auto& scratch = scratchOfCaller;
    scratch.logits.resize(m * shape_.experts);
    router_.matMul(x, m, scratch.logits.data(), pool, isa, int8Prefill);
    if (m == 1) {
        decode(x, route(scratch.logits.data()), out, pool, isa);
        return;
    }
    // Tokens grouped by expert: each expert runs once over all the rows that chose it, on one thread
    // (the experts are many and small, so they are what the pool splits).
    struct Assignment {
        std::size_t token;
        std::size_t slot; // the rank of this expert among the token's choices
    };
    const std::size_t perToken = shape_.perToken;
    std::vector<std::vector<Assignment>> byExpert(shape_.experts);
    scratch.weights.resize(m * perToken);
    for (std::size_t t = 0; t < m; ++t) {
        const auto chosen = route(scratch.logits.data() + t * shape_.experts);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            byExpert[chosen[k].expert].push_back({t, k});
            scratch.weights[t * perToken + k] = chosen[k].weight;
        }
    }
    std::vector<std::size_t> active;
    for (std::size_t e = 0; e < shape_.experts; ++e) {
        if (!byExpert[e].empty()) {
            active.push_back(e);
        }
    }
    // One row per token and choice, so no two experts write the same place.
    scratch.expertOut.resize(m * perToken * hidden);
    pool.parallelFor(active.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> rows;
        thread_local std::vector<float> results;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& assigned = byExpert[active[i]];
            rows.resize(assigned.size() * hidden);
            results.resize(assigned.size() * hidden);
            for (std::size_t r = 0; r < assigned.size(); ++r) {
                std::copy_n(x + assigned[r].token * hidden, hidden, rows.data() + r * hidden);
            }
            // Runs inline: a job started inside the pool's job stays on this thread.
            experts_[active[i]].forward(rows.data(), assigned.size(), results.data(), pool, isa, int8Prefill);
            for (std::size_t r = 0; r < assigned.size(); ++r) {
                std::copy_n(results.data() + r * hidden, hidden,
                            scratch.expertOut.data() +
                                (assigned[r].token * perToken + assigned[r].slot) * hidden);
            }
        }
    });
    if (shared_.empty()) {
        std::fill(out, out + m * hidden, 0.0f);
    } else {
        shared_.front().forward(x, m, out, pool, isa, int8Prefill);
        scratch.gateOut.resize(m);
        sharedGate_.front().matMul(x, m, scratch.gateOut.data(), pool, isa, int8Prefill);
    }
    pool.parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            float* target = out + t * hidden;
            if (!shared_.empty()) {
                const float weight = sigmoid(scratch.gateOut[t]);
                for (std::size_t j = 0; j < hidden; ++j) {
                    target[j] *= weight;
                }
            }
            for (std::size_t k = 0; k < perToken; ++k) {
                const float weight = scratch.weights[t * perToken + k];
                const float* result = scratch.expertOut.data() + (t * perToken + k) * hidden;
                for (std::size_t j = 0; j < hidden; ++j) {
                    target[j] += weight * result[j];
                }
            }
        }
    });
}

} // namespace kelvor::toolkit
