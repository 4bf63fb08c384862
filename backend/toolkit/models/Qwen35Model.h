#pragma once

#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/WeightStore.h"
#include "toolkit/models/DecodeTileBuild.h"
#include "toolkit/models/GatedAttention.h"
#include "toolkit/models/GatedDeltaNet.h"
#include "toolkit/models/MixtureOfExperts.h"
#include "toolkit/models/SwiGluMlp.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// The Qwen3.5 text decoder: Gated DeltaNet layers interleaved with gated full-attention layers (the
// config's layer types, by default three of every four linear), each followed by a SwiGLU MLP or a
// mixture of experts with a shared expert. Reads the MLX conversions of the multimodal checkpoints
// (language-model prefixes; vision and multi-token-prediction tensors are ignored).
// Its caches carry the DeltaNet states, so they only grow or are cleared (KVCache::rewindable).
// Owns its weights; loading throws ToolkitError for a missing tensor, a wrong shape or an unknown
// layer type. Immutable after loading, so sessions may share it; forward calls run one at a time.
class Qwen35Model final : public LanguageModel {
public:
    static std::shared_ptr<const Qwen35Model> create(ModelConfig config, WeightStore weights,
                                                     const LoadOptions& options = {});
    // Model types this class reads.
    [[nodiscard]] static bool handles(const std::string& modelType);

    [[nodiscard]] const ModelConfig& config() const noexcept override { return config_; }
    [[nodiscard]] KVCache makeCache() const override;
    void forwardInto(std::span<const std::int32_t> tokens, KVCache& cache, const ForwardOptions& options,
                     ForwardResult& result) const override;
    [[nodiscard]] bool hasOutputHead() const noexcept override { return head_ != nullptr; }
    [[nodiscard]] std::size_t weightBytesPerToken() const noexcept override;
    void waitForDecodeTiles() const override;

    // Whether the norm weights were stored zero-centred (raw checkpoint layout) and shifted by one on load.
    [[nodiscard]] bool shiftedNorms() const noexcept { return normShift_ != 0.0f; }

    Qwen35Model(ModelConfig config, WeightStore weights, const LoadOptions& options);

private:
    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postAttentionNorm;
        std::optional<GatedDeltaNet> linear;
        std::optional<GatedAttention> attention;
        std::size_t attentionIndex = 0; // its layer in the key-value cache
        std::optional<SwiGluMlp> mlp;
        std::optional<MixtureOfExperts> experts;
    };

    ModelConfig config_;
    WeightStore weights_;
    std::shared_ptr<ThreadPool> pool_;
    Isa isa_;
    bool int8Prefill_;
    KVCacheStorage kvStorage_;
    float normShift_ = 0.0f;
    std::size_t rotaryDim_ = 0;
    std::size_t attentionLayers_ = 0;
    Linear embedding_;
    std::vector<Layer> layers_;
    std::vector<float> finalNorm_;
    std::optional<Linear> separateHead_;
    const Linear* head_ = nullptr;
    std::vector<double> inverseFrequencies_;
    // Last: stopped before the products it tiles go.
    std::unique_ptr<DecodeTileBuild> tileBuild_;
};

} // namespace kelvor::toolkit
