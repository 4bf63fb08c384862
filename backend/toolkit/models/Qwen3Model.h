#pragma once

#include "toolkit/LanguageModel.h"
#include "toolkit/Linear.h"
#include "toolkit/WeightStore.h"
#include "toolkit/models/DecodeTileBuild.h"
#include "toolkit/models/SwiGluMlp.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// What a multimodal prompt adds to a forward call over m tokens (see vision/VisionLanguageModel.h).
struct MultimodalForward {
    // Rows of the fed tokens whose embeddings are replaced by `embeddings` (rows.size() x hidden, in
    // the order of `rows`).
    std::span<const std::size_t> rows;
    const float* embeddings = nullptr;
    // Vectors added at those rows after decoder layers 0, 1, ... (rows.size() x hidden each).
    std::vector<const float*> deepstack;
    // 3 x m rotary positions (time, row, column of each fed token), axis after axis.
    std::span<const std::int64_t> positions;
};

// The dense Qwen3 decoder: RMSNorm, grouped-query attention with per-head q/k norms and rotary
// embedding, SwiGLU MLP, tied or separate output head.
class Qwen3Model final : public LanguageModel {
public:
    static std::shared_ptr<const Qwen3Model> create(ModelConfig config, WeightStore weights,
                                                    const LoadOptions& options = {});

    [[nodiscard]] const ModelConfig& config() const noexcept override { return config_; }
    [[nodiscard]] KVCache makeCache() const override;
    [[nodiscard]] KVCache makeCache(KVCacheStorage storage) const override;
    void forwardInto(std::span<const std::int32_t> tokens, KVCache& cache, const ForwardOptions& options,
                     ForwardResult& result) const override;
    // forwardInto with image vectors in place of some token embeddings and the multimodal rotary
    // positions (mrope_section of the config; without one every frequency follows the time axis).
    void forwardMultimodal(std::span<const std::int32_t> tokens, KVCache& cache,
                           const MultimodalForward& extra, const ForwardOptions& options,
                           ForwardResult& result) const;
    [[nodiscard]] bool hasOutputHead() const noexcept override { return head_ != nullptr; }
    [[nodiscard]] std::size_t weightBytesPerToken() const noexcept override;
    void waitForDecodeTiles() const override;

    Qwen3Model(ModelConfig config, WeightStore weights, const LoadOptions& options);

private:
    struct Layer {
        std::vector<float> inputNorm;
        std::vector<float> postAttentionNorm;
        std::vector<float> queryNorm;
        std::vector<float> keyNorm;
        Linear query;
        Linear key;
        Linear value;
        Linear output;
        SwiGluMlp mlp;
    };
    // What the threads of each decode job of a layer warm for the job after it (empty ranges when
    // the weights are not int8-decoded): the plan depends on the pool's active thread count only.
    struct LayerWarmth {
        std::vector<ThreadPool::WarmRange> output, gateUp, down, next;
    };
    using Warmth = std::vector<LayerWarmth>;
    // The plan for the pool's current thread count, made once per count.
    [[nodiscard]] std::shared_ptr<const Warmth> decodeWarmth() const;
    void run(std::span<const std::int32_t> tokens, KVCache& cache, const MultimodalForward* extra,
             const ForwardOptions& options, ForwardResult& result) const;

    ModelConfig config_;
    WeightStore weights_;
    std::shared_ptr<ThreadPool> pool_;
    Isa isa_;
    bool int8Prefill_;
    KVCacheStorage kvStorage_;
    Linear embedding_;
    std::vector<Layer> layers_;
    std::vector<float> finalNorm_;
    std::optional<Linear> separateHead_;
    const Linear* head_ = nullptr;
    std::vector<double> inverseFrequencies_;
    // Which position axis (0 time, 1 row, 2 column) turns each rotary frequency of multimodal input.
    std::vector<std::uint8_t> rotaryAxis_;
    mutable std::mutex warmthMutex_;
    mutable std::shared_ptr<const Warmth> warmth_;
    mutable std::size_t warmthThreads_ = 0;
    mutable bool warmthTiled_ = false; // made once the tiles were all in use
    // Last: stopped before the products it tiles go.
    std::unique_ptr<DecodeTileBuild> tileBuild_;
};

} // namespace kelvor::toolkit
