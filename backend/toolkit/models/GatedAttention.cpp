#include "toolkit/models/GatedAttention.h"

#include "toolkit/kernels/Attention.h"
#include "toolkit/models/DecoderCommon.h"

#include <algorithm>
#include <cmath>

namespace kelvor::toolkit {

namespace {

struct AttentionScratch {
    std::vector<float> projected, queries, gates, keys, values, attended;
};

} // namespace

GatedAttention::GatedAttention(Shape shape, Linear query, Linear key, Linear value, Linear output,
                               std::vector<float> queryNorm, std::vector<float> keyNorm)
    : shape_(shape),
      query_(std::move(query)),
      key_(std::move(key)),
      value_(std::move(value)),
      output_(std::move(output)),
      queryNorm_(std::move(queryNorm)),
      keyNorm_(std::move(keyNorm)) {}

GatedAttention GatedAttention::load(const WeightStore& store, const std::string& module, const Shape& shape,
                                    const QuantizationConfig& quantization, float normShift) {
    const std::size_t width = shape.heads * shape.headDim;
    const std::size_t kvWidth = shape.kvHeads * shape.headDim;
    return GatedAttention(shape,
                          Linear::load(store, module + ".q_proj", 2 * width, shape.hidden, quantization),
                          Linear::load(store, module + ".k_proj", kvWidth, shape.hidden, quantization),
                          Linear::load(store, module + ".v_proj", kvWidth, shape.hidden, quantization),
                          Linear::load(store, module + ".o_proj", shape.hidden, width, quantization),
                          shifted(loadVector(store, module + ".q_norm.weight", shape.headDim), normShift),
                          shifted(loadVector(store, module + ".k_norm.weight", shape.headDim), normShift));
}

std::size_t GatedAttention::weightBytes() const noexcept {
    return query_.weightBytes() + key_.weightBytes() + value_.weightBytes() + output_.weightBytes();
}

std::vector<Linear*> GatedAttention::decodeProducts() {
    return {&query_, &key_, &value_, &output_};
}

void GatedAttention::forward(const float* normed, std::size_t m, std::size_t start, KVCache& cache,
                             std::size_t layer, const float* cos, const float* sin, float* out,
                             ThreadPool& pool, Isa isa, bool int8Prefill) const {
    const auto& s = shape_;
    const std::size_t d = s.headDim;
    const std::size_t width = s.heads * d;
    const std::size_t kvWidth = s.kvHeads * d;
    thread_local AttentionScratch scratchOfCaller;
    auto& scratch = scratchOfCaller;
    scratch.projected.resize(m * 2 * width);
    scratch.queries.resize(m * width);
    scratch.gates.resize(m * width);
    scratch.keys.resize(m * kvWidth);
    scratch.values.resize(m * kvWidth);
    scratch.attended.resize(m * width);
    if (m == 1) {
        const Linear* projections[] = {&query_, &key_, &value_};
        float* outputs[] = {scratch.projected.data(), scratch.keys.data(), scratch.values.data()};
        Linear::matVecMany(projections, normed, outputs, pool, isa);
    } else {
        query_.matMul(normed, m, scratch.projected.data(), pool, isa, int8Prefill);
        key_.matMul(normed, m, scratch.keys.data(), pool, isa, int8Prefill);
        value_.matMul(normed, m, scratch.values.data(), pool, isa, int8Prefill);
    }
    const std::size_t half = s.rotaryDim / 2;
    pool.parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            const float* cosRow = cos + t * half;
            const float* sinRow = sin + t * half;
            for (std::size_t h = 0; h < s.heads; ++h) {
                // Each head's projection is its query followed by its gate.
                const float* source = scratch.projected.data() + t * 2 * width + h * 2 * d;
                float* query = scratch.queries.data() + t * width + h * d;
                rmsNorm(source, queryNorm_.data(), query, d, s.eps);
                applyRope(query, s.rotaryDim, cosRow, sinRow);
                std::copy_n(source + d, d, scratch.gates.data() + t * width + h * d);
            }
            for (std::size_t h = 0; h < s.kvHeads; ++h) {
                float* key = scratch.keys.data() + t * kvWidth + h * d;
                rmsNorm(key, keyNorm_.data(), key, d, s.eps);
                applyRope(key, s.rotaryDim, cosRow, sinRow);
                cache.write(layer, h, start + t, key, scratch.values.data() + t * kvWidth + h * d);
            }
        }
    });
    causalAttention(cache, layer, s.heads, scratch.queries.data(), m, start, scratch.attended.data(), pool);
    pool.parallelFor(
        m * width,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                scratch.attended[i] *= 1.0f / (1.0f + std::exp(-scratch.gates[i]));
            }
        },
        4096);
    output_.matMul(scratch.attended.data(), m, out, pool, isa, int8Prefill);
}

} // namespace kelvor::toolkit
