#pragma once

#include "toolkit/Linear.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// A Gated DeltaNet linear-attention layer: a fused projection to queries, keys and values passes a
// causal depthwise convolution and SiLU; queries and keys are L2-normalised per head; each value head
// keeps a fp32 state updated by the gated delta rule (decay from A_log, dt_bias and the `a`
// projection, step size sigmoid(b)); the read-out passes an RMS norm gated by silu(z) and the output
// projection. Reads its weights in place from the store, which must outlive it; loading throws
// ToolkitError for a missing tensor or a shape that does not match. Immutable after loading; the
// per-sequence state lives in `State`, one forward call at a time per state.
class GatedDeltaNet {
public:
    struct Shape {
        std::size_t hidden = 0;
        std::size_t keyHeads = 0;
        std::size_t valueHeads =
            0; // a multiple of keyHeads: value head h reads key head h / (valueHeads / keyHeads)
        std::size_t keyDim = 0;
        std::size_t valueDim = 0;
        std::size_t kernel = 4;
        float eps = 1e-6f;

        [[nodiscard]] std::size_t convWidth() const noexcept {
            return 2 * keyHeads * keyDim + valueHeads * valueDim;
        }
    };

    // The last kernel - 1 projected rows (the convolution's window) and every value head's state.
    struct State {
        std::vector<float> conv;      // (kernel - 1) x convWidth
        std::vector<float> recurrent; // valueHeads x valueDim x keyDim
    };

    // Reads `<module>.in_proj_qkv`, `.in_proj_z`, `.in_proj_b`, `.in_proj_a`, `.out_proj`,
    // `.conv1d.weight` (convWidth x kernel x 1, or convWidth x 1 x kernel: the same element order),
    // `.A_log`, `.dt_bias` and `.norm.weight`.
    static GatedDeltaNet load(const WeightStore& store, const std::string& module, const Shape& shape,
                              const QuantizationConfig& quantization);

    [[nodiscard]] const Shape& shape() const noexcept { return shape_; }
    [[nodiscard]] State makeState() const;
    [[nodiscard]] std::size_t weightBytes() const noexcept;
    // Its products, for a loading step that lets them decode from int8 tiles (Linear::setInt8Decode)
    // before any forward.
    [[nodiscard]] std::vector<Linear*> decodeProducts();

    // out[m x hidden] for normed[m x hidden], continuing `state`.
    void forward(const float* normed, std::size_t m, State& state, float* out, ThreadPool& pool, Isa isa,
                 bool int8Prefill) const;

private:
    GatedDeltaNet(Shape shape, Linear qkv, Linear z, Linear b, Linear a, Linear output);

    Shape shape_;
    Linear qkv_;
    Linear z_;
    Linear b_;
    Linear a_;
    Linear output_;
    std::vector<float> conv_;      // convWidth x kernel
    std::vector<float> decayRate_; // exp(A_log) per value head
    std::vector<float> dtBias_;
    std::vector<float> norm_;
};

} // namespace kelvor::toolkit
