#include "toolkit/models/Qwen3Model.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/kernels/Attention.h"
#include "toolkit/models/DecoderCommon.h"
#include "toolkit/vision/MultimodalPositions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace kelvor::toolkit {

namespace {

// Counts down the rows of a decoded token's query, key and value products (one after another, as
// one job computes them) that each key-value head needs, and calls ready(head) on the thread that
// delivers a head's last row. Safe from the job's threads, each row reported once.
class HeadRows {
public:
    HeadRows(std::size_t kvHeads, std::size_t group, std::size_t headDim)
        : kvHeads_(kvHeads),
          group_(group),
          headDim_(headDim),
          pending_(std::make_unique<std::atomic<std::size_t>[]>(kvHeads)) {
        for (std::size_t h = 0; h < kvHeads; ++h) {
            pending_[h].store((group + 2) * headDim, std::memory_order_relaxed);
        }
    }

    template <typename Ready> void produced(std::size_t begin, std::size_t end, const Ready& ready) {
        // Queries (group heads per key-value head), then keys, then values.
        const std::size_t perHead[] = {group_ * headDim_, headDim_, headDim_};
        std::size_t first = 0;
        for (const std::size_t rows : perHead) {
            const std::size_t last = first + rows * kvHeads_;
            for (std::size_t at = std::max(begin, first); at < std::min(end, last);) {
                const std::size_t head = (at - first) / rows;
                const std::size_t headEnd = std::min(end, first + (head + 1) * rows);
                const std::size_t count = headEnd - at;
                if (pending_[head].fetch_sub(count, std::memory_order_acq_rel) == count) {
                    ready(head);
                }
                at = headEnd;
            }
            first = last;
        }
    }

private:
    std::size_t kvHeads_;
    std::size_t group_;
    std::size_t headDim_;
    std::unique_ptr<std::atomic<std::size_t>[]> pending_;
};

struct ForwardScratch {
    std::vector<float> x, cosines, sines, normed, queries, keys, values, attended, projected;

    std::vector<float>& resized(std::vector<float>& buffer, std::size_t size) {
        buffer.resize(size);
        return buffer;
    }
};

} // namespace

std::shared_ptr<const Qwen3Model> Qwen3Model::create(ModelConfig config, WeightStore weights,
                                                     const LoadOptions& options) {
    return std::make_shared<const Qwen3Model>(std::move(config), std::move(weights), options);
}

Qwen3Model::Qwen3Model(ModelConfig config, WeightStore weights, const LoadOptions& options)
    : config_(std::move(config)),
      weights_(std::move(weights)),
      pool_(poolFor(options)),
      isa_(options.isa),
      int8Prefill_(options.int8Prefill),
      kvStorage_(options.kvStorage) {
    const auto& c = config_;
    const auto& q = c.quantization;
    const std::string prefix = textModelPrefix(weights_);
    embedding_ = Linear::load(weights_, prefix + "embed_tokens", c.vocabSize, c.hiddenSize, q);
    const std::size_t queryWidth = c.headCount * c.headDim;
    const std::size_t kvWidth = c.kvHeadCount * c.headDim;
    layers_.reserve(c.layerCount);
    for (std::size_t i = 0; i < c.layerCount; ++i) {
        const std::string base = prefix + "layers." + std::to_string(i) + ".";
        layers_.push_back(Layer{
            loadVector(weights_, base + "input_layernorm.weight", c.hiddenSize),
            loadVector(weights_, base + "post_attention_layernorm.weight", c.hiddenSize),
            loadVector(weights_, base + "self_attn.q_norm.weight", c.headDim),
            loadVector(weights_, base + "self_attn.k_norm.weight", c.headDim),
            Linear::load(weights_, base + "self_attn.q_proj", queryWidth, c.hiddenSize, q),
            Linear::load(weights_, base + "self_attn.k_proj", kvWidth, c.hiddenSize, q),
            Linear::load(weights_, base + "self_attn.v_proj", kvWidth, c.hiddenSize, q),
            Linear::load(weights_, base + "self_attn.o_proj", c.hiddenSize, queryWidth, q),
            SwiGluMlp::load(weights_, base + "mlp", c.hiddenSize, c.intermediateSize, q),
        });
    }
    finalNorm_ = loadVector(weights_, prefix + "norm.weight", c.hiddenSize);
    if (const auto module = outputHeadModule(weights_); !module.empty()) {
        separateHead_ = Linear::load(weights_, module, c.vocabSize, c.hiddenSize, q);
        head_ = &*separateHead_;
    } else if (c.tieWordEmbeddings) {
        head_ = &embedding_;
    }
    std::vector<Linear*> products;
    for (auto& layer : layers_) {
        products.insert(products.end(), {&layer.query, &layer.key, &layer.value, &layer.output});
        const auto mlp = layer.mlp.decodeProducts();
        products.insert(products.end(), mlp.begin(), mlp.end());
    }
    if (separateHead_) {
        products.push_back(&*separateHead_);
    } else if (head_ == &embedding_) {
        products.push_back(&embedding_);
    }
    tileBuild_ = useDecodeTiles(products, options, *pool_);
    inverseFrequencies_.resize(c.headDim / 2);
    for (std::size_t i = 0; i < inverseFrequencies_.size(); ++i) {
        inverseFrequencies_[i] =
            1.0 / std::pow(static_cast<double>(c.ropeTheta),
                           2.0 * static_cast<double>(i) / static_cast<double>(c.headDim));
    }
    rotaryAxis_ = multimodalRotaryAxes(c.text, inverseFrequencies_.size());
}

std::shared_ptr<const Qwen3Model::Warmth> Qwen3Model::decodeWarmth() const {
    const std::lock_guard lock(warmthMutex_);
    const std::size_t threads = pool_->activeThreads();
    // A plan made while the tiles were being built warms the file's pages of some products: it is
    // made again once they are all tiled.
    const bool tiled = !tileBuild_ || tileBuild_->ready();
    if (warmth_ && warmthThreads_ == threads && warmthTiled_ == tiled) {
        return warmth_;
    }
    const auto reads = [&](std::initializer_list<const Linear*> linears, bool sideBySide) {
        return Linear::firstReads(std::vector<const Linear*>(linears), sideBySide, *pool_);
    };
    auto warmth = std::make_shared<Warmth>(layers_.size());
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const auto& layer = layers_[l];
        auto& warm = (*warmth)[l];
        warm.output = reads({&layer.output}, false);
        warm.gateUp = reads({&layer.mlp.gate(), &layer.mlp.up()}, true);
        warm.down = reads({&layer.mlp.down()}, false);
        if (l + 1 < layers_.size()) {
            warm.next = reads({&layers_[l + 1].query, &layers_[l + 1].key, &layers_[l + 1].value}, false);
        } else if (head_) {
            warm.next = reads({head_}, false);
        }
    }
    warmth_ = std::move(warmth);
    warmthThreads_ = threads;
    warmthTiled_ = tiled;
    return warmth_;
}

void Qwen3Model::waitForDecodeTiles() const {
    if (tileBuild_) {
        tileBuild_->waitUntilReady();
    }
}

KVCache Qwen3Model::makeCache() const {
    return makeCache(KVCache::storageFor(kvStorage_, config_.headDim));
}

KVCache Qwen3Model::makeCache(KVCacheStorage storage) const {
    return KVCache(config_.layerCount, config_.kvHeadCount, config_.headDim, config_.maxPositionEmbeddings,
                   storage);
}

std::size_t Qwen3Model::weightBytesPerToken() const noexcept {
    std::size_t total = 0;
    for (const auto& layer : layers_) {
        for (const auto* linear : {&layer.query, &layer.key, &layer.value, &layer.output}) {
            total += linear->weightBytes();
        }
        total += layer.mlp.weightBytes();
    }
    return total + (head_ ? head_->weightBytes() : 0);
}

void Qwen3Model::forwardInto(std::span<const std::int32_t> tokens, KVCache& cache,
                             const ForwardOptions& options, ForwardResult& result) const {
    run(tokens, cache, nullptr, options, result);
}

void Qwen3Model::forwardMultimodal(std::span<const std::int32_t> tokens, KVCache& cache,
                                   const MultimodalForward& extra, const ForwardOptions& options,
                                   ForwardResult& result) const {
    if (extra.positions.size() != 3 * tokens.size()) {
        throw ToolkitError("multimodal input needs three positions per token");
    }
    if (!extra.rows.empty() && extra.embeddings == nullptr) {
        throw ToolkitError("multimodal input names rows without their vectors");
    }
    if (extra.deepstack.size() > config_.layerCount) {
        throw ToolkitError("more deepstack vectors than decoder layers");
    }
    for (const std::size_t row : extra.rows) {
        if (row >= tokens.size()) {
            throw ToolkitError("an image row lies outside the fed tokens");
        }
    }
    run(tokens, cache, &extra, options, result);
}

void Qwen3Model::run(std::span<const std::int32_t> tokens, KVCache& cache, const MultimodalForward* extra,
                     const ForwardOptions& options, ForwardResult& result) const {
    const auto reading = DecodeTileBuild::reading(tileBuild_);
    const auto& c = config_;
    const std::size_t m = tokens.size();
    checkForwardInput(tokens, c.vocabSize, head_ != nullptr, options);
    if (cache.layerCount() != c.layerCount || cache.kvHeadCount() != c.kvHeadCount ||
        cache.headDim() != c.headDim) {
        throw ToolkitError("the cache was made for another model");
    }
    useSingleThreadedBlas();
    const std::size_t start = cache.length();
    cache.reserveAppend(m);

    const std::size_t hidden = c.hiddenSize;
    const std::size_t d = c.headDim;
    const std::size_t queryWidth = c.headCount * d;
    const std::size_t kvWidth = c.kvHeadCount * d;
    // Working memory is kept per calling thread: fresh buffers would fault their pages in on every token.
    thread_local ForwardScratch scratch;
    auto& x = scratch.resized(scratch.x, m * hidden);
    for (std::size_t t = 0; t < m; ++t) {
        embedding_.row(static_cast<std::size_t>(tokens[t]), x.data() + t * hidden, isa_);
    }
    if (extra != nullptr) {
        for (std::size_t i = 0; i < extra->rows.size(); ++i) {
            std::copy_n(extra->embeddings + i * hidden, hidden, x.data() + extra->rows[i] * hidden);
        }
    }
    // Rotary tables for the positions fed in this call.
    const std::size_t half = d / 2;
    auto& cosines = scratch.resized(scratch.cosines, m * half);
    auto& sines = scratch.resized(scratch.sines, m * half);
    for (std::size_t t = 0; t < m; ++t) {
        for (std::size_t i = 0; i < half; ++i) {
            const double position = extra != nullptr
                                        ? static_cast<double>(extra->positions[rotaryAxis_[i] * m + t])
                                        : static_cast<double>(start + t);
            const double angle = position * inverseFrequencies_[i];
            cosines[t * half + i] = static_cast<float>(std::cos(angle));
            sines[t * half + i] = static_cast<float>(std::sin(angle));
        }
    }
    auto& normed = scratch.resized(scratch.normed, m * hidden);
    auto& queries = scratch.resized(scratch.queries, m * queryWidth);
    auto& keys = scratch.resized(scratch.keys, m * kvWidth);
    auto& values = scratch.resized(scratch.values, m * kvWidth);
    auto& attended = scratch.resized(scratch.attended, m * queryWidth);
    auto& projected = scratch.resized(scratch.projected, m * hidden);
    // Token-wise steps of a prompt run on the pool; a single token runs inline.
    const auto perToken = [&](const auto& step) {
        pool_->parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                step(t);
            }
        });
    };

    // Threads of a decode job that run out of pieces warm their share of the next matrix meanwhile.
    const auto warmth = m == 1 ? decodeWarmth() : nullptr;
    const LayerWarmth none;
    for (std::size_t l = 0; l < c.layerCount; ++l) {
        throwIfStopped(options); // a long prompt step stops within a layer's time
        const auto& layer = layers_[l];
        const auto& warm = warmth ? (*warmth)[l] : none;
        perToken([&](std::size_t t) {
            rmsNorm(x.data() + t * hidden, layer.inputNorm.data(), normed.data() + t * hidden, hidden,
                    c.rmsNormEps);
        });
        // Query and key heads of token t normalised and rotated, its keys and values cached.
        const auto finishHeads = [&](std::size_t t, std::size_t firstKvHead, std::size_t lastKvHead) {
            const float* cosRow = cosines.data() + t * half;
            const float* sinRow = sines.data() + t * half;
            const std::size_t group = c.headCount / c.kvHeadCount;
            for (std::size_t h = firstKvHead * group; h < lastKvHead * group; ++h) {
                float* head = queries.data() + t * queryWidth + h * d;
                rmsNorm(head, layer.queryNorm.data(), head, d, c.rmsNormEps);
                applyRope(head, d, cosRow, sinRow);
            }
            for (std::size_t h = firstKvHead; h < lastKvHead; ++h) {
                float* head = keys.data() + t * kvWidth + h * d;
                rmsNorm(head, layer.keyNorm.data(), head, d, c.rmsNormEps);
                applyRope(head, d, cosRow, sinRow);
                cache.write(l, h, start + t, head, values.data() + t * kvWidth + h * d);
            }
        };
        if (m == 1) {
            // A key-value head's steps run inside the projection job, on the thread that completes
            // the head's query, key and value rows, which it mostly holds in cache.
            HeadRows rows(c.kvHeadCount, c.headCount / c.kvHeadCount, d);
            const Linear* projections[] = {&layer.query, &layer.key, &layer.value};
            float* outputs[] = {queries.data(), keys.data(), values.data()};
            Linear::matVecMany(projections, normed.data(), outputs, *pool_, isa_, warm.output,
                               [&](std::size_t begin, std::size_t end) {
                                   rows.produced(begin, end,
                                                 [&](std::size_t h) { finishHeads(0, h, h + 1); });
                               });
            // The output projection's input is prepared as each head's attention is merged.
            const auto outputInput = layer.output.prepareWhileProducing(
                attended.data(), isa_, [&](const Linear::ReportProduced& report) {
                    singleTokenAttention(cache, l, c.headCount, queries.data(), start, attended.data(),
                                         *pool_, report);
                });
            layer.output.matVec(attended.data(), outputInput, projected.data(), *pool_, isa_, warm.gateUp);
        } else {
            layer.query.matMul(normed.data(), m, queries.data(), *pool_, isa_, int8Prefill_);
            layer.key.matMul(normed.data(), m, keys.data(), *pool_, isa_, int8Prefill_);
            layer.value.matMul(normed.data(), m, values.data(), *pool_, isa_, int8Prefill_);
            perToken([&](std::size_t t) { finishHeads(t, 0, c.kvHeadCount); });
            causalAttention(cache, l, c.headCount, queries.data(), m, start, attended.data(), *pool_);
            layer.output.matMul(attended.data(), m, projected.data(), *pool_, isa_, int8Prefill_);
        }
        perToken([&](std::size_t t) {
            for (std::size_t i = t * hidden; i < (t + 1) * hidden; ++i) {
                x[i] += projected[i];
            }
            rmsNorm(x.data() + t * hidden, layer.postAttentionNorm.data(), normed.data() + t * hidden, hidden,
                    c.rmsNormEps);
        });
        layer.mlp.forward(normed.data(), m, projected.data(), *pool_, isa_, int8Prefill_, warm.down,
                          warm.next);
        perToken([&](std::size_t t) {
            for (std::size_t i = t * hidden; i < (t + 1) * hidden; ++i) {
                x[i] += projected[i];
            }
        });
        if (extra != nullptr && l < extra->deepstack.size()) {
            for (std::size_t i = 0; i < extra->rows.size(); ++i) {
                const float* added = extra->deepstack[l] + i * hidden;
                float* row = x.data() + extra->rows[i] * hidden;
                for (std::size_t j = 0; j < hidden; ++j) {
                    row[j] += added[j];
                }
            }
        }
    }
    cache.commitAppend(m);

    finishForward(x.data(), m, hidden, finalNorm_, c.rmsNormEps, head_, options, normed, result, *pool_,
                  isa_);
}

} // namespace kelvor::toolkit
