#pragma once

#include "toolkit/Linear.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/WeightStore.h"
#include "toolkit/kernels/Kernels.h"
#include "toolkit/vision/ImagePreprocessor.h"
#include "toolkit/vision/VisionConfig.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// What the tower makes of one image: a vector per merged block of patches for the text model's input,
// and one more per deepstack block, added to the text model's hidden states after its first layers.
struct ImageFeatures {
    std::size_t gridRows = 0;                  // merged blocks down the image
    std::size_t gridColumns = 0;               // merged blocks across
    std::vector<float> embeddings;             // tokens() x outHidden
    std::vector<std::vector<float>> deepstack; // one tokens() x outHidden per deepstack block

    [[nodiscard]] std::size_t tokens() const noexcept { return gridRows * gridColumns; }
};

// The intermediate values of one pass (diagnostics and tests), patches in merge-block order.
struct VisionTrace {
    std::vector<float> patchEmbedding;            // patches x hidden
    std::vector<float> withPositions;             // patches x hidden
    std::vector<float> rotaryAngles;              // patches x headDim / 2
    std::vector<std::vector<float>> blockOutputs; // per block, patches x hidden
};

// The Qwen3-VL vision transformer: Conv3d patch embedding, interpolated learned positions, 2-D rotary
// attention over the whole image, pre-LayerNorm blocks, and mergers of 2 x 2 patches into the text
// model's width. Weights under "vision_tower." (MLX layout: the patch convolution as out x time x y x
// x x channel), dense or quantised as the checkpoint's quantization says; the blocks' and mergers'
// 16-bit dense weights are read in place from the store the tower owns. Immutable after loading;
// forward runs on the pool, one call at a time per pool. Throws ToolkitError for missing or
// misshapen weights and for images the grid cannot merge.
class VisionTower {
public:
    static constexpr const char* kPrefix = "vision_tower.";

    VisionTower(VisionConfig config, WeightStore weights, const QuantizationConfig& quantization,
                std::shared_ptr<ThreadPool> pool, Isa isa);

    [[nodiscard]] const VisionConfig& config() const noexcept { return config_; }
    ImageFeatures forward(const PatchedImage& image, VisionTrace* trace = nullptr) const;
    // The same, asking `stop` before each block: nullopt once it was requested.
    std::optional<ImageFeatures> forward(const PatchedImage& image, const std::stop_token& stop) const;

private:
    struct Block {
        std::vector<float> norm1Weight, norm1Bias, norm2Weight, norm2Bias;
        Linear qkv, proj, fc1, fc2;
    };
    struct Merger {
        std::vector<float> normWeight, normBias;
        Linear fc1, fc2;
        bool normAfterShuffle = false;
    };

    std::optional<ImageFeatures> forwardUntil(const PatchedImage& image, VisionTrace* trace,
                                              const std::stop_token& stop) const;
    [[nodiscard]] Merger loadMerger(const std::string& module, bool normAfterShuffle,
                                    const QuantizationConfig& quantization) const;
    [[nodiscard]] std::vector<float> positionEmbeddings(std::size_t rows, std::size_t columns) const;
    [[nodiscard]] std::vector<float> rotaryAngles(std::size_t rows, std::size_t columns) const;
    void attention(const Block& block, const float* normed, std::size_t n, const std::vector<float>& angles,
                   float* out) const;
    [[nodiscard]] std::vector<float> mergeBlocks(const Merger& merger, const float* x, std::size_t n) const;

    VisionConfig config_;
    WeightStore weights_;
    std::shared_ptr<ThreadPool> pool_;
    Isa isa_;
    Linear patchEmbed_; // the convolution as one product over (channel, time, y, x) patch vectors
    Linear positionTable_;
    std::vector<Block> blocks_;
    Merger merger_;
    std::vector<Merger> deepstackMergers_;
};

} // namespace kelvor::toolkit
