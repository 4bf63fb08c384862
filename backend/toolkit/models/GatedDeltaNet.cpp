#include "toolkit/models/GatedDeltaNet.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/DeltaRule.h"

#include <algorithm>
#include <cmath>

namespace kelvor::toolkit {

namespace {

float silu(float x) {
    return x / (1.0f + std::exp(-x));
}

float softplus(float x) {
    return x > 20.0f ? x : std::log1p(std::exp(x));
}

// x / sqrt(sum(x^2) + 1e-6), times `scale`.
void l2Normalise(float* x, std::size_t n, float scale) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        sum += x[i] * x[i];
    }
    const float factor = scale / std::sqrt(sum + 1e-6f);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] *= factor;
    }
}

struct DeltaNetScratch {
    std::vector<float> mixed, window, z, b, a, decays, betas, read;
};

} // namespace

GatedDeltaNet::GatedDeltaNet(Shape shape, Linear qkv, Linear z, Linear b, Linear a, Linear output)
    : shape_(shape),
      qkv_(std::move(qkv)),
      z_(std::move(z)),
      b_(std::move(b)),
      a_(std::move(a)),
      output_(std::move(output)) {}

GatedDeltaNet GatedDeltaNet::load(const WeightStore& store, const std::string& module, const Shape& shape,
                                  const QuantizationConfig& quantization) {
    if (shape.keyHeads == 0 || shape.valueHeads % shape.keyHeads != 0 || shape.kernel < 1) {
        throw ToolkitError("linear attention needs value heads that are a multiple of its key heads");
    }
    const std::size_t values = shape.valueHeads * shape.valueDim;
    GatedDeltaNet layer(
        shape, Linear::load(store, module + ".in_proj_qkv", shape.convWidth(), shape.hidden, quantization),
        Linear::load(store, module + ".in_proj_z", values, shape.hidden, quantization),
        Linear::load(store, module + ".in_proj_b", shape.valueHeads, shape.hidden, quantization),
        Linear::load(store, module + ".in_proj_a", shape.valueHeads, shape.hidden, quantization),
        Linear::load(store, module + ".out_proj", shape.hidden, values, quantization));
    const std::string convName = module + ".conv1d.weight";
    const auto& conv = store.require(convName);
    const bool converted = conv.shape == std::vector<std::size_t>{shape.convWidth(), shape.kernel, 1};
    const bool original = conv.shape == std::vector<std::size_t>{shape.convWidth(), 1, shape.kernel};
    if (!converted && !original) {
        throw ToolkitError("tensor '" + convName + "' has shape " + shapeText(conv.shape) + ", expected " +
                           shapeText({shape.convWidth(), shape.kernel, 1}));
    }
    if (conv.dtype == DType::U32) {
        throw ToolkitError("tensor '" + convName + "' is not a float tensor");
    }
    layer.conv_.resize(shape.convWidth() * shape.kernel);
    for (std::size_t i = 0; i < layer.conv_.size(); ++i) {
        layer.conv_[i] = loadAsFloat(conv.bytes.data(), conv.dtype, i);
    }
    layer.decayRate_ = loadVector(store, module + ".A_log", shape.valueHeads);
    for (float& rate : layer.decayRate_) {
        rate = std::exp(rate);
    }
    layer.dtBias_ = loadVector(store, module + ".dt_bias", shape.valueHeads);
    layer.norm_ = loadVector(store, module + ".norm.weight", shape.valueDim);
    return layer;
}

GatedDeltaNet::State GatedDeltaNet::makeState() const {
    State state;
    state.conv.assign((shape_.kernel - 1) * shape_.convWidth(), 0.0f);
    state.recurrent.assign(shape_.valueHeads * shape_.valueDim * shape_.keyDim, 0.0f);
    return state;
}

std::size_t GatedDeltaNet::weightBytes() const noexcept {
    return qkv_.weightBytes() + z_.weightBytes() + b_.weightBytes() + a_.weightBytes() +
           output_.weightBytes();
}

std::vector<Linear*> GatedDeltaNet::decodeProducts() {
    return {&qkv_, &z_, &b_, &a_, &output_};
}

void GatedDeltaNet::forward(const float* normed, std::size_t m, State& state, float* out, ThreadPool& pool,
                            Isa isa, bool int8Prefill) const {
    const auto& s = shape_;
    const std::size_t width = s.convWidth();
    const std::size_t history = s.kernel - 1;
    const std::size_t keys = s.keyHeads * s.keyDim;
    const std::size_t values = s.valueHeads * s.valueDim;
    thread_local DeltaNetScratch scratchOfCaller;
    auto& scratch = scratchOfCaller;
    // The window holds the kept rows followed by this call's projections, so the convolution of
    // token t reads rows t .. t + history.
    scratch.window.resize((history + m) * width);
    scratch.mixed.resize(m * width);
    scratch.z.resize(m * values);
    scratch.b.resize(m * s.valueHeads);
    scratch.a.resize(m * s.valueHeads);
    scratch.decays.resize(m * s.valueHeads);
    scratch.betas.resize(m * s.valueHeads);
    scratch.read.resize(m * values);
    float* projected = scratch.window.data() + history * width;
    if (m == 1) {
        const Linear* projections[] = {&qkv_, &z_, &b_, &a_};
        float* outputs[] = {projected, scratch.z.data(), scratch.b.data(), scratch.a.data()};
        Linear::matVecMany(projections, normed, outputs, pool, isa);
    } else {
        qkv_.matMul(normed, m, projected, pool, isa, int8Prefill);
        z_.matMul(normed, m, scratch.z.data(), pool, isa, int8Prefill);
        b_.matMul(normed, m, scratch.b.data(), pool, isa, int8Prefill);
        a_.matMul(normed, m, scratch.a.data(), pool, isa, int8Prefill);
    }
    std::copy(state.conv.begin(), state.conv.end(), scratch.window.begin());

    const float queryScale = 1.0f / std::sqrt(static_cast<float>(s.keyDim));
    pool.parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            float* mixed = scratch.mixed.data() + t * width;
            const float* rows = scratch.window.data() + t * width;
            for (std::size_t c = 0; c < width; ++c) {
                const float* taps = conv_.data() + c * s.kernel;
                float sum = 0.0f;
                for (std::size_t j = 0; j < s.kernel; ++j) {
                    sum += taps[j] * rows[j * width + c];
                }
                mixed[c] = silu(sum);
            }
            for (std::size_t h = 0; h < s.keyHeads; ++h) {
                l2Normalise(mixed + h * s.keyDim, s.keyDim, queryScale);
                l2Normalise(mixed + keys + h * s.keyDim, s.keyDim, 1.0f);
            }
            for (std::size_t h = 0; h < s.valueHeads; ++h) {
                const std::size_t at = t * s.valueHeads + h;
                scratch.decays[at] = std::exp(-decayRate_[h] * softplus(scratch.a[at] + dtBias_[h]));
                scratch.betas[at] = 1.0f / (1.0f + std::exp(-scratch.b[at]));
            }
        }
    });
    std::copy(scratch.window.end() - static_cast<std::ptrdiff_t>(history * width), scratch.window.end(),
              state.conv.begin());

    // Value head i of the tokens (t * valueHeads + h) normalised and gated.
    const auto gateHead = [&](std::size_t i) {
        float* read = scratch.read.data() + i * s.valueDim;
        const float* gate = scratch.z.data() + i * s.valueDim;
        rmsNorm(read, norm_.data(), read, s.valueDim, s.eps);
        for (std::size_t j = 0; j < s.valueDim; ++j) {
            read[j] *= silu(gate[j]);
        }
    };
    // Each value head runs through the tokens in order on its own state. A decoded token's head is
    // gated at once, and report (when set) told its values are final.
    const std::size_t ratio = s.valueHeads / s.keyHeads;
    const auto runHeads = [&](const Linear::ReportProduced& report) {
        pool.parallelFor(s.valueHeads, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t h = begin; h < end; ++h) {
                float* headState = state.recurrent.data() + h * s.valueDim * s.keyDim;
                const std::size_t keyHead = h / ratio;
                for (std::size_t t = 0; t < m; ++t) {
                    const float* mixed = scratch.mixed.data() + t * width;
                    const std::size_t at = t * s.valueHeads + h;
                    deltaRuleStep(headState, mixed + keyHead * s.keyDim, mixed + keys + keyHead * s.keyDim,
                                  mixed + 2 * keys + h * s.valueDim, scratch.decays[at], scratch.betas[at],
                                  scratch.read.data() + t * values + h * s.valueDim, s.keyDim, s.valueDim,
                                  isa);
                }
                if (report) {
                    gateHead(h);
                    report(h * s.valueDim, (h + 1) * s.valueDim);
                }
            }
        });
    };
    if (m == 1) {
        // The output projection's input is prepared as the heads finish.
        const auto outputInput = output_.prepareWhileProducing(scratch.read.data(), isa, runHeads);
        output_.matVec(scratch.read.data(), outputInput, out, pool, isa);
        return;
    }
    runHeads({});
    // Whole tokens per piece.
    pool.parallelFor(
        m * s.valueHeads,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                gateHead(i);
            }
        },
        s.valueHeads);
    output_.matMul(scratch.read.data(), m, out, pool, isa, int8Prefill);
}

} // namespace kelvor::toolkit
