#pragma once

#include "toolkit/Linear.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/WeightStore.h"
#include "toolkit/kernels/Kernels.h"
#include "toolkit/whisper/WhisperConfig.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kelvor::toolkit::whisper {

struct WhisperLoadOptions {
    // Absent: ThreadPool::processPool(). The pool runs one job at a time, so a transcription and
    // a language-model generation that share it take turns job by job instead of oversubscribing
    // the processors.
    std::shared_ptr<ThreadPool> pool;
    Isa isa = bestIsa();
    // Encoder products with int8 activations where the processor supports it (several times
    // faster; relative error near 1e-3).
    bool int8Activations = true;
    // The decoder's one-token products from int8 decode tiles (4-bit weights, AVX2 and up), as the
    // language models decode: the tiles replace the file's pages of those products in memory.
    // false: exact fp32.
    bool int8Decode = true;
};

// The decoder's working state for one window: the cross-attention keys and values of the encoded
// audio (computed once) and the self-attention cache of the tokens fed so far.
struct DecoderState {
    std::vector<std::vector<float>> crossKeys, crossValues; // per layer: audioContext x state
    std::vector<std::vector<float>> selfKeys, selfValues;   // per layer: textContext x state
    std::size_t length = 0;

    // Forgets the fed tokens; the encoded audio stays.
    void restart() noexcept { length = 0; }
};

// A Whisper encoder-decoder in MLX layout (MLX weight names, conv weights as out x kernel x in,
// optionally MLX-quantised linears and token embedding). Immutable after loading; encode and
// decode may run from several threads, each with its own DecoderState. Loading throws
// ToolkitError for missing or misshapen tensors.
class WhisperModel {
public:
    WhisperModel(WhisperConfig config, WeightStore weights, const WhisperLoadOptions& options = {});
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    static std::shared_ptr<const WhisperModel> loadFolder(const std::filesystem::path& folder,
                                                          const WhisperLoadOptions& options = {});

    [[nodiscard]] const WhisperConfig& config() const noexcept { return config_; }

    // mel: 2 * audioContext frames x melCount values (time-major); returns audioContext x state.
    [[nodiscard]] std::vector<float> encode(std::span<const float> mel) const;
    [[nodiscard]] DecoderState startDecoding(std::span<const float> audioFeatures) const;
    // Feeds tokens after those already in `state` and writes the logits of the last one
    // (vocabularySize values). Throws ToolkitError past the text context or for unknown ids.
    void decode(DecoderState& state, std::span<const std::int32_t> tokens, std::vector<float>& logits) const;

private:
    struct Norm {
        std::vector<float> weight, bias;
    };
    struct Attention {
        Linear query, key, value, out;
    };
    struct Block {
        Norm attentionNorm;
        Attention attention;
        Norm crossNorm;
        std::optional<Attention> cross;
        Norm mlpNorm;
        Linear mlp1, mlp2;
    };
    struct Conv {
        std::vector<float> weight; // out x (kernel * in)
        std::vector<float> bias;
        std::size_t in = 0, out = 0;
    };

    Norm loadNorm(const std::string& name, std::size_t size) const;
    Block loadBlock(const std::string& base, std::size_t state, bool withCross) const;
    Conv loadConv(const std::string& name, std::size_t in, std::size_t out) const;
    void convolve(const Conv& conv, const float* x, std::size_t inFrames, std::size_t stride, float* y,
                  std::size_t outFrames) const;
    void mlp(const Block& block, float* x, std::size_t m, std::vector<float>& normed,
             std::vector<float>& hidden, std::vector<float>& projected, bool int8) const;

    WhisperConfig config_;
    WeightStore weights_;
    std::shared_ptr<ThreadPool> pool_;
    Isa isa_;
    bool int8_;
    Conv conv1_, conv2_;
    std::vector<float> audioPositions_;
    std::vector<Block> encoderBlocks_;
    Norm encoderNorm_;
    Linear tokenEmbedding_;
    std::vector<float> textPositions_;
    std::vector<Block> decoderBlocks_;
    Norm decoderNorm_;
};

// Whisper's fixed sinusoidal positions: length x channels, sines then cosines.
[[nodiscard]] std::vector<float> sinusoids(std::size_t length, std::size_t channels);

} // namespace kelvor::toolkit::whisper
