#include "toolkit/whisper/WhisperModel.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/gemm/BlockedAttention.h"
#include "toolkit/kernels/gemm/BlockedGemm.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>

namespace kelvor::toolkit::whisper {

namespace {

constexpr float kNormEps = 1e-5f;
// Query rows handled together in attention; bounds the score buffer.
constexpr std::size_t kQueryBlock = 64;

void layerNorm(const float* x, const float* weight, const float* bias, float* out, std::size_t n) {
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mean += x[i];
    }
    mean /= static_cast<double>(n);
    double variance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        variance += d * d;
    }
    variance /= static_cast<double>(n);
    const auto inverse = static_cast<float>(1.0 / std::sqrt(variance + kNormEps));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = (x[i] - m) * inverse * weight[i] + bias[i];
    }
}

float gelu(float x) {
    return 0.5f * x * (1.0f + std::erf(x * static_cast<float>(M_SQRT1_2)));
}

std::vector<float> floats(const TensorView& view) {
    std::vector<float> values(view.elementCount());
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = loadAsFloat(view.bytes.data(), view.dtype, i);
    }
    return values;
}

const TensorView& requireShaped(const WeightStore& store, const std::string& name,
                                const std::vector<std::size_t>& shape) {
    const auto& view = store.require(name);
    if (view.shape != shape || view.dtype == DType::U32) {
        throw ToolkitError("tensor '" + name + "' has shape " + shapeText(view.shape) + ", expected float " +
                           shapeText(shape));
    }
    return view;
}

// Scaled dot-product attention of `rows` queries over `keyCount` keys for every head; with
// `causal`, query r sees keys [0, visibleBase + r].
struct AttentionShape {
    std::size_t rows, keyCount, heads, headDim, queryStride, keyStride;
    bool causal;
    std::size_t visibleBase;
};

void attend(const AttentionShape& s, const float* queries, const float* keys, const float* values, float* out,
            ThreadPool& pool) {
    const std::size_t blocks = (s.rows + kQueryBlock - 1) / kQueryBlock;
    const float scale = 1.0f / std::sqrt(static_cast<float>(s.headDim));
    pool.parallelFor(s.heads * blocks, [&](std::size_t begin, std::size_t end, std::size_t) {
        thread_local std::vector<float> scores;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t head = task / blocks;
            const std::size_t first = (task % blocks) * kQueryBlock;
            const std::size_t rows = std::min(kQueryBlock, s.rows - first);
            const std::size_t visible =
                s.causal ? std::min(s.keyCount, s.visibleBase + first + rows) : s.keyCount;
            scores.resize(rows * visible);
            const std::size_t offset = head * s.headDim;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows),
                        static_cast<int>(visible), static_cast<int>(s.headDim), scale,
                        queries + first * s.queryStride + offset, static_cast<int>(s.queryStride),
                        keys + offset, static_cast<int>(s.keyStride), 0.0f, scores.data(),
                        static_cast<int>(visible));
            for (std::size_t r = 0; r < rows; ++r) {
                float* row = scores.data() + r * visible;
                const std::size_t seen =
                    s.causal ? std::min(visible, s.visibleBase + first + r + 1) : visible;
                softmaxInPlace(row, seen);
                std::fill(row + seen, row + visible, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows),
                        static_cast<int>(s.headDim), static_cast<int>(visible), 1.0f, scores.data(),
                        static_cast<int>(visible), values + offset, static_cast<int>(s.keyStride), 0.0f,
                        out + first * s.queryStride + offset, static_cast<int>(s.queryStride));
        }
    });
}

// attend with the blocked kernels where they serve `isa`.
void attendHeads(const AttentionShape& s, const float* queries, const float* keys, const float* values,
                 float* out, ThreadPool& pool, Isa isa) {
    if (!blockedKernelsServe(isa)) {
        attend(s, queries, keys, values, out, pool);
        return;
    }
    // Every matrix holds the heads side by side in its rows.
    const AttentionRows rows{s.queryStride, s.headDim};
    const toolkit::AttentionShape shape{s.heads, s.rows, s.keyCount, s.headDim,
                                        rows,    rows,   s.causal,   s.visibleBase};
    blockedAttention(shape, queries, keys, values, out, 1.0f / std::sqrt(static_cast<float>(s.headDim)),
                     pool);
}

} // namespace

std::vector<float> sinusoids(std::size_t length, std::size_t channels) {
    const std::size_t half = channels / 2;
    const double increment = std::log(10000.0) / static_cast<double>(half > 1 ? half - 1 : 1);
    std::vector<float> table(length * channels);
    for (std::size_t t = 0; t < length; ++t) {
        for (std::size_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(t) * std::exp(-increment * static_cast<double>(i));
            table[t * channels + i] = static_cast<float>(std::sin(angle));
            table[t * channels + half + i] = static_cast<float>(std::cos(angle));
        }
    }
    return table;
}

std::shared_ptr<const WhisperModel> WhisperModel::loadFolder(const std::filesystem::path& folder,
                                                             const WhisperLoadOptions& options) {
    return std::make_shared<const WhisperModel>(WhisperConfig::loadFolder(folder),
                                                WeightStore::loadFolder(folder), options);
}

WhisperModel::Norm WhisperModel::loadNorm(const std::string& name, std::size_t size) const {
    return {loadVector(weights_, name + ".weight", size), loadVector(weights_, name + ".bias", size)};
}

WhisperModel::Block WhisperModel::loadBlock(const std::string& base, std::size_t state,
                                            bool withCross) const {
    const auto& q = config_.quantization;
    const auto attention = [&](const std::string& name) {
        return Attention{Linear::load(weights_, base + name + ".query", state, state, q),
                         Linear::load(weights_, base + name + ".key", state, state, q),
                         Linear::load(weights_, base + name + ".value", state, state, q),
                         Linear::load(weights_, base + name + ".out", state, state, q)};
    };
    Block block{loadNorm(base + "attn_ln", state),
                attention("attn"),
                {},
                std::nullopt,
                loadNorm(base + "mlp_ln", state),
                Linear::load(weights_, base + "mlp1", 4 * state, state, q),
                Linear::load(weights_, base + "mlp2", state, 4 * state, q)};
    if (withCross) {
        block.crossNorm = loadNorm(base + "cross_attn_ln", state);
        block.cross = attention("cross_attn");
    }
    return block;
}

WhisperModel::Conv WhisperModel::loadConv(const std::string& name, std::size_t in, std::size_t out) const {
    return {floats(requireShaped(weights_, name + ".weight", {out, 3, in})),
            floats(requireShaped(weights_, name + ".bias", {out})), in, out};
}

WhisperModel::WhisperModel(WhisperConfig config, WeightStore weights, const WhisperLoadOptions& options)
    : config_(std::move(config)),
      weights_(std::move(weights)),
      pool_(options.pool ? options.pool : ThreadPool::processPool()),
      isa_(options.isa),
      int8_(options.int8Activations) {
    if (!isaSupported(isa_)) {
        throw ToolkitError(std::string("this processor lacks the ") + isaName(isa_) + " instructions");
    }
    const auto& c = config_;
    const std::size_t state = c.audioState;
    conv1_ = loadConv("encoder.conv1", c.melCount, state);
    conv2_ = loadConv("encoder.conv2", state, state);
    for (std::size_t i = 0; i < c.audioLayers; ++i) {
        encoderBlocks_.push_back(loadBlock("encoder.blocks." + std::to_string(i) + ".", state, false));
    }
    encoderNorm_ = loadNorm("encoder.ln_post", state);
    tokenEmbedding_ =
        Linear::load(weights_, "decoder.token_embedding", c.vocabularySize, c.textState, c.quantization);
    textPositions_ =
        floats(requireShaped(weights_, "decoder.positional_embedding", {c.textContext, c.textState}));
    for (std::size_t i = 0; i < c.textLayers; ++i) {
        decoderBlocks_.push_back(loadBlock("decoder.blocks." + std::to_string(i) + ".", c.textState, true));
    }
    decoderNorm_ = loadNorm("decoder.ln", c.textState);
    // Last: no weight has the encoder's positions' count, so every other dimension has met its
    // tensor before this table is built.
    if (weights_.find("encoder.positional_embedding") != nullptr) {
        audioPositions_ =
            floats(requireShaped(weights_, "encoder.positional_embedding", {c.audioContext, state}));
    } else {
        audioPositions_ = sinusoids(c.audioContext, state);
    }
    if (options.int8Decode && int8KernelsFor(isa_) != Int8Kernels::none) {
        // The cross-attention keys and values are computed once per window, over every audio
        // position: they keep the file's layout, which the exact product reads fastest.
        for (auto& block : decoderBlocks_) {
            for (auto* product :
                 {&block.attention.query, &block.attention.key, &block.attention.value, &block.attention.out,
                  &block.cross->query, &block.cross->out, &block.mlp1, &block.mlp2}) {
                product->setInt8Decode(true, *pool_, isa_);
            }
        }
        tokenEmbedding_.setInt8Decode(true, *pool_, isa_);
    }
}

void WhisperModel::convolve(const Conv& conv, const float* x, std::size_t inFrames, std::size_t stride,
                            float* y, std::size_t outFrames) const {
    // Kernel 3, padding 1: output t reads input frames stride*t - 1 .. stride*t + 1.
    const std::size_t width = 3 * conv.in;
    const auto gatherColumns = [&](std::size_t begin, std::size_t end, float* columns) {
        std::fill(columns, columns + (end - begin) * width, 0.0f);
        for (std::size_t t = begin; t < end; ++t) {
            for (std::size_t k = 0; k < 3; ++k) {
                const auto source = static_cast<std::ptrdiff_t>(stride * t + k) - 1;
                if (source >= 0 && static_cast<std::size_t>(source) < inFrames) {
                    std::copy_n(x + static_cast<std::size_t>(source) * conv.in, conv.in,
                                columns + (t - begin) * width + k * conv.in);
                }
            }
        }
    };
    const auto finish = [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* out = y + t * conv.out;
            for (std::size_t o = 0; o < conv.out; ++o) {
                out[o] = gelu(out[o] + conv.bias[o]);
            }
        }
    };
    if (blockedKernelsServe(isa_)) {
        // Every frame's columns, then one blocked product: the weights are packed once per block of
        // frames rather than once per piece.
        std::vector<float> columns(outFrames * width);
        pool_->parallelFor(outFrames, [&](std::size_t begin, std::size_t end, std::size_t) {
            gatherColumns(begin, end, columns.data() + begin * width);
        });
        blockedMatMul(
            columns.data(), outFrames, width, conv.out, width,
            [&](std::size_t row, std::size_t first, std::size_t count, float* out) {
                std::copy_n(conv.weight.data() + row * width + first, count, out);
            },
            y, conv.out, *pool_);
        pool_->parallelFor(outFrames,
                           [&](std::size_t begin, std::size_t end, std::size_t) { finish(begin, end); });
        return;
    }
    useSingleThreadedBlas();
    pool_->parallelFor(
        outFrames,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            thread_local std::vector<float> columns;
            columns.resize((end - begin) * width);
            gatherColumns(begin, end, columns.data());
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin),
                        static_cast<int>(conv.out), static_cast<int>(width), 1.0f, columns.data(),
                        static_cast<int>(width), conv.weight.data(), static_cast<int>(width), 0.0f,
                        y + begin * conv.out, static_cast<int>(conv.out));
            finish(begin, end);
        },
        16);
}

void WhisperModel::mlp(const Block& block, float* x, std::size_t m, std::vector<float>& normed,
                       std::vector<float>& hidden, std::vector<float>& projected, bool int8) const {
    const std::size_t state = block.mlp2.outFeatures();
    const std::size_t width = block.mlp1.outFeatures();
    pool_->parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            layerNorm(x + t * state, block.mlpNorm.weight.data(), block.mlpNorm.bias.data(),
                      normed.data() + t * state, state);
        }
    });
    hidden.resize(m * width);
    block.mlp1.matMul(normed.data(), m, hidden.data(), *pool_, isa_, int8);
    pool_->parallelFor(
        m * width,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                hidden[i] = gelu(hidden[i]);
            }
        },
        4096);
    block.mlp2.matMul(hidden.data(), m, projected.data(), *pool_, isa_, int8);
    for (std::size_t i = 0; i < m * state; ++i) {
        x[i] += projected[i];
    }
}

std::vector<float> WhisperModel::encode(std::span<const float> mel) const {
    const auto& c = config_;
    const std::size_t frames = 2 * c.audioContext;
    if (mel.size() != frames * c.melCount) {
        throw ToolkitError("the encoder needs " + std::to_string(frames) + " mel frames of " +
                           std::to_string(c.melCount) + " bins");
    }
    const std::size_t state = c.audioState;
    const std::size_t m = c.audioContext;
    std::vector<float> stem(frames * state);
    convolve(conv1_, mel.data(), frames, 1, stem.data(), frames);
    std::vector<float> x(m * state);
    convolve(conv2_, stem.data(), frames, 2, x.data(), m);
    stem = {};
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] += audioPositions_[i];
    }
    std::vector<float> normed(m * state), queries(m * state), keys(m * state), values(m * state),
        attended(m * state), projected(m * state), hidden;
    const std::size_t d = state / c.audioHeads;
    for (const auto& block : encoderBlocks_) {
        pool_->parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                layerNorm(x.data() + t * state, block.attentionNorm.weight.data(),
                          block.attentionNorm.bias.data(), normed.data() + t * state, state);
            }
        });
        block.attention.query.matMul(normed.data(), m, queries.data(), *pool_, isa_, int8_);
        block.attention.key.matMul(normed.data(), m, keys.data(), *pool_, isa_, int8_);
        block.attention.value.matMul(normed.data(), m, values.data(), *pool_, isa_, int8_);
        attendHeads({m, m, c.audioHeads, d, state, state, false, 0}, queries.data(), keys.data(),
                    values.data(), attended.data(), *pool_, isa_);
        block.attention.out.matMul(attended.data(), m, projected.data(), *pool_, isa_, int8_);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += projected[i];
        }
        mlp(block, x.data(), m, normed, hidden, projected, int8_);
    }
    pool_->parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t t = begin; t < end; ++t) {
            layerNorm(x.data() + t * state, encoderNorm_.weight.data(), encoderNorm_.bias.data(),
                      normed.data() + t * state, state);
        }
    });
    return normed;
}

DecoderState WhisperModel::startDecoding(std::span<const float> audioFeatures) const {
    const auto& c = config_;
    const std::size_t state = c.textState;
    if (audioFeatures.size() != c.audioContext * state) {
        throw ToolkitError("audio features of the wrong size");
    }
    DecoderState s;
    for (const auto& block : decoderBlocks_) {
        auto& keys = s.crossKeys.emplace_back(c.audioContext * state);
        auto& values = s.crossValues.emplace_back(c.audioContext * state);
        block.cross->key.matMul(audioFeatures.data(), c.audioContext, keys.data(), *pool_, isa_, false);
        block.cross->value.matMul(audioFeatures.data(), c.audioContext, values.data(), *pool_, isa_, false);
        s.selfKeys.emplace_back(c.textContext * state);
        s.selfValues.emplace_back(c.textContext * state);
    }
    return s;
}

void WhisperModel::decode(DecoderState& s, std::span<const std::int32_t> tokens,
                          std::vector<float>& logits) const {
    const auto& c = config_;
    const std::size_t m = tokens.size();
    const std::size_t state = c.textState;
    const std::size_t start = s.length;
    if (m == 0 || start + m > c.textContext) {
        throw ToolkitError("the decoder holds " + std::to_string(c.textContext) + " tokens");
    }
    if (s.selfKeys.size() != c.textLayers) {
        throw ToolkitError("the decoder state was made for another model");
    }
    useSingleThreadedBlas();
    std::vector<float> x(m * state), normed(m * state), queries(m * state), attended(m * state),
        projected(m * state), hidden;
    for (std::size_t t = 0; t < m; ++t) {
        if (tokens[t] < 0 || static_cast<std::size_t>(tokens[t]) >= c.vocabularySize) {
            throw ToolkitError("token id " + std::to_string(tokens[t]) + " is outside the vocabulary");
        }
        tokenEmbedding_.row(static_cast<std::size_t>(tokens[t]), x.data() + t * state, isa_);
        for (std::size_t i = 0; i < state; ++i) {
            x[t * state + i] += textPositions_[(start + t) * state + i];
        }
    }
    const std::size_t d = state / c.textHeads;
    const auto normRows = [&](const Norm& norm) {
        for (std::size_t t = 0; t < m; ++t) {
            layerNorm(x.data() + t * state, norm.weight.data(), norm.bias.data(), normed.data() + t * state,
                      state);
        }
    };
    for (std::size_t l = 0; l < decoderBlocks_.size(); ++l) {
        const auto& block = decoderBlocks_[l];
        normRows(block.attentionNorm);
        float* keys = s.selfKeys[l].data() + start * state;
        float* values = s.selfValues[l].data() + start * state;
        block.attention.query.matMul(normed.data(), m, queries.data(), *pool_, isa_, false);
        block.attention.key.matMul(normed.data(), m, keys, *pool_, isa_, false);
        block.attention.value.matMul(normed.data(), m, values, *pool_, isa_, false);
        attendHeads({m, start + m, c.textHeads, d, state, state, true, start}, queries.data(),
                    s.selfKeys[l].data(), s.selfValues[l].data(), attended.data(), *pool_, isa_);
        block.attention.out.matMul(attended.data(), m, projected.data(), *pool_, isa_, false);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += projected[i];
        }
        normRows(block.crossNorm);
        block.cross->query.matMul(normed.data(), m, queries.data(), *pool_, isa_, false);
        attendHeads({m, c.audioContext, c.textHeads, d, state, state, false, 0}, queries.data(),
                    s.crossKeys[l].data(), s.crossValues[l].data(), attended.data(), *pool_, isa_);
        block.cross->out.matMul(attended.data(), m, projected.data(), *pool_, isa_, false);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += projected[i];
        }
        mlp(block, x.data(), m, normed, hidden, projected, false);
    }
    s.length = start + m;
    std::vector<float> last(state);
    layerNorm(x.data() + (m - 1) * state, decoderNorm_.weight.data(), decoderNorm_.bias.data(), last.data(),
              state);
    logits.resize(c.vocabularySize);
    tokenEmbedding_.matVec(last.data(), logits.data(), *pool_, isa_);
}

} // namespace kelvor::toolkit::whisper
