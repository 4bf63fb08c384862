#pragma once

#include "toolkit/Generation.h"
#include "toolkit/LanguageModel.h"
#include "toolkit/models/Qwen3Model.h"
#include "toolkit/vision/ImagePreprocessor.h"
#include "toolkit/vision/VisionTower.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

namespace kelvor::toolkit {

// Qwen3-VL: the vision tower and the Qwen3 text decoder of one checkpoint. A prompt carries an image
// as a run of image tokens (one per merged block, rows after rows) that the caller's renderer put
// there; their embeddings are replaced by the image's vectors, the deepstack vectors are added after
// the first decoder layers, and positions follow the multimodal rotary scheme. Immutable after
// loading and shareable; calls run on the load options' pool. Throws ToolkitError.
class VisionLanguageModel {
public:
    static std::shared_ptr<const VisionLanguageModel> load(const std::filesystem::path& folder,
                                                           const LoadOptions& options = {});
    VisionLanguageModel(ModelConfig textConfig, VisionConfig visionConfig, WeightStore weights,
                        const LoadOptions& options);

    [[nodiscard]] const std::shared_ptr<const Qwen3Model>& textModel() const noexcept { return text_; }
    [[nodiscard]] const VisionTower& tower() const noexcept { return tower_; }
    [[nodiscard]] const VisionConfig& visionConfig() const noexcept { return tower_.config(); }

    // Preprocesses the image and runs the tower.
    [[nodiscard]] ImageFeatures encodeImage(const RgbImage& image) const;
    // The same with the image resized by the preprocessor's rule to at most `maxPixels` (or the
    // preprocessor's own maximum, when that is smaller), the tower asking `stop` before each block:
    // nullopt once it was requested.
    [[nodiscard]] std::optional<ImageFeatures> encodeImage(const RgbImage& image, std::int64_t maxPixels,
                                                           const std::stop_token& stop) const;

    // Feeds a prompt into an empty cache in steps of `step` tokens: with `image`, its tokens must be
    // one run of exactly image->tokens() image tokens; without, the prompt must hold none. `options`
    // apply to the last step. Returns the position delta of the tokens that follow (see
    // MultimodalPositions), or nullopt when `stop` was requested before a step or between the
    // layers of one (the cache then holds partial steps: discard it).
    std::optional<std::int64_t> prefill(std::span<const std::int32_t> prompt, const ImageFeatures* image,
                                        KVCache& cache, const ForwardOptions& options, ForwardResult& result,
                                        std::size_t step, const std::stop_token& stop = {}) const;
    // Logits of one token fed after those the cache holds, at cache length + delta on every axis.
    void decodeStep(std::int32_t token, std::int64_t delta, KVCache& cache, ForwardResult& result) const;

    // Prefills, then decodes as toolkit::generate does (stop tokens, maxTokens, the sampler; `stop`
    // checked before each step, ending with FinishReason::cancelled).
    GenerationResult generate(std::span<const std::int32_t> prompt, const ImageFeatures& image,
                              const GenerationSettings& settings, const TokenCallback& onToken = {},
                              const std::stop_token& stop = {}) const;

private:
    std::shared_ptr<ThreadPool> pool_;
    std::shared_ptr<const Qwen3Model> text_;
    VisionTower tower_;
};

} // namespace kelvor::toolkit
