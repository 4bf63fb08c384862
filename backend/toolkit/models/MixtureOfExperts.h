#pragma once

#include "toolkit/models/SwiGluMlp.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// A sparse feed-forward block: a router scores every expert (softmax), the `perToken` best ones run
// on the token and their outputs are summed with the scores as weights (renormalised to sum 1 when
// asked); a shared expert, scaled by sigmoid of its own gate, is added. Decoding reads only the chosen
// experts; prompt tokens are grouped by expert so each expert's weights are read once per call.
// Reads its weights in place from the store, which must outlive it; loading throws ToolkitError for a
// missing tensor, a shape that does not match or an impossible expert count. Immutable after loading.
class MixtureOfExperts {
public:
    struct Shape {
        std::size_t hidden = 0;
        std::size_t experts = 0;
        std::size_t perToken = 0;
        std::size_t expertIntermediate = 0;
        std::size_t sharedIntermediate = 0; // 0: no shared expert
        bool renormalise = true;
    };

    // Reads `<module>.gate` (the router), `<module>.switch_mlp.{gate,up,down}_proj` (experts stacked
    // along a leading axis), `<module>.shared_expert.*` and `<module>.shared_expert_gate`.
    static MixtureOfExperts load(const WeightStore& store, const std::string& module, const Shape& shape,
                                 const QuantizationConfig& quantization);

    // Bytes read per decoded token: the router, the shared expert and `perToken` experts.
    [[nodiscard]] std::size_t weightBytesPerToken() const noexcept;
    // The router, the shared expert and its gate, for a loading step that lets them decode from int8
    // tiles (Linear::setInt8Decode) before any forward. Not the routed experts: tiles for all of them
    // would hold as much memory again as the whole model while a token reads only a few.
    [[nodiscard]] std::vector<Linear*> decodeProducts();
    // The routed experts' products, which may decode with int8 input from the file's own layout
    // (Linear::setInt8DecodeInPlace): no copy, and a token reads only a few of them.
    [[nodiscard]] std::vector<Linear*> routedProducts();

    // The chosen experts of one row of router logits and their weights, best first.
    struct Choice {
        std::size_t expert;
        float weight;
    };
    [[nodiscard]] std::vector<Choice> route(const float* logits) const;

    // out[m x hidden] for x[m x hidden].
    void forward(const float* x, std::size_t m, float* out, ThreadPool& pool, Isa isa,
                 bool int8Prefill) const;

private:
    explicit MixtureOfExperts(Shape shape, Linear router);
    void decode(const float* x, const std::vector<Choice>& chosen, float* out, ThreadPool& pool,
                Isa isa) const;

    Shape shape_;
    Linear router_;
    std::vector<SwiGluMlp> experts_;
    std::vector<SwiGluMlp> shared_; // zero or one
    std::vector<Linear> sharedGate_;
};

} // namespace kelvor::toolkit
