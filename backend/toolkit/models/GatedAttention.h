#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/Linear.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// Full attention with an output gate: the query projection yields, per head, the query and a gate;
// queries and keys pass per-head RMS norms and rotary embedding on their first `rotaryDim` dimensions;
// the attended values are multiplied by sigmoid(gate) before the output projection.
// Reads its weights in place from the store, which must outlive it; loading throws ToolkitError for a
// missing tensor or a shape that does not match. Immutable after loading; one forward call at a time
// per cache.
class GatedAttention {
public:
    struct Shape {
        std::size_t hidden = 0;
        std::size_t heads = 0;
        std::size_t kvHeads = 0;
        std::size_t headDim = 0;
        std::size_t rotaryDim = 0;
        float eps = 1e-6f;
    };

    // Reads `<module>.q_proj` (heads x 2 x headDim outputs), `.k_proj`, `.v_proj`, `.o_proj`,
    // `.q_norm.weight` and `.k_norm.weight`; `normShift` is added to the two norm weights.
    static GatedAttention load(const WeightStore& store, const std::string& module, const Shape& shape,
                               const QuantizationConfig& quantization, float normShift);

    [[nodiscard]] std::size_t weightBytes() const noexcept;
    // Its products, for a loading step that lets them decode from int8 tiles (Linear::setInt8Decode)
    // before any forward.
    [[nodiscard]] std::vector<Linear*> decodeProducts();

    // out[m x hidden] for normed[m x hidden] at positions start..; appends the tokens' keys and values to
    // attention layer `layer` of the cache (room already reserved). cos and sin hold rotaryDim / 2 values
    // per token.
    void forward(const float* normed, std::size_t m, std::size_t start, KVCache& cache, std::size_t layer,
                 const float* cos, const float* sin, float* out, ThreadPool& pool, Isa isa,
                 bool int8Prefill) const;

private:
    GatedAttention(Shape shape, Linear query, Linear key, Linear value, Linear output,
                   std::vector<float> queryNorm, std::vector<float> keyNorm);

    Shape shape_;
    Linear query_;
    Linear key_;
    Linear value_;
    Linear output_;
    std::vector<float> queryNorm_;
    std::vector<float> keyNorm_;
};

} // namespace kelvor::toolkit
