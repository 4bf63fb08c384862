#include "toolkit/models/Qwen35Model.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/models/DecoderCommon.h"

#include <algorithm>
#include <cmath>

namespace kelvor::toolkit {

namespace {

// Raw checkpoints store the convolution as width x 1 x kernel and the RMS norm weights zero-centred
// (the norm multiplies by 1 + w); MLX conversions store width x kernel x 1 with the one already added.
// Converted files may keep multi-token-prediction tensors, so their presence proves nothing; a file
// whose convolution was moved but whose norms were not shifted shows it in the final norm's weights,
// which average near 0 rather than near 1.
bool zeroCentredNorms(const WeightStore& weights, const std::string& prefix, std::size_t hidden) {
    for (const auto& [name, view] : weights.tensors()) {
        if (name.ends_with(".linear_attn.conv1d.weight") && name.find("mtp.") == std::string::npos &&
            view.shape.size() == 3 && view.shape[2] != 1) {
            return true;
        }
    }
    const auto norm = loadVector(weights, prefix + "norm.weight", hidden);
    double sum = 0.0;
    for (const float w : norm) {
        sum += w;
    }
    return sum / static_cast<double>(hidden) < 0.5;
}

std::size_t countOf(const nlohmann::json& text, const char* key, std::size_t fallback) {
    const auto it = text.find(key);
    if (it == text.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > (1 << 20)) {
        throw ToolkitError(std::string("config.json has an out-of-range '") + key + "'");
    }
    return static_cast<std::size_t>(it->get<std::int64_t>());
}

// The DeltaNet states of every linear layer, carried in the key-value cache.
class HybridState final : public RecurrentState {
public:
    std::vector<GatedDeltaNet::State> layers;

    void reset() noexcept override {
        for (auto& layer : layers) {
            std::fill(layer.conv.begin(), layer.conv.end(), 0.0f);
            std::fill(layer.recurrent.begin(), layer.recurrent.end(), 0.0f);
        }
    }
    [[nodiscard]] std::size_t bytes() const noexcept override {
        std::size_t total = 0;
        for (const auto& layer : layers) {
            total += (layer.conv.size() + layer.recurrent.size()) * sizeof(float);
        }
        return total;
    }
};

struct HybridScratch {
    std::vector<float> x, normed, mixed, cosines, sines;
};

} // namespace

bool Qwen35Model::handles(const std::string& modelType) {
    return modelType == "qwen3_5" || modelType == "qwen3_5_text" || modelType == "qwen3_5_moe" ||
           modelType == "qwen3_5_moe_text";
}

std::shared_ptr<const Qwen35Model> Qwen35Model::create(ModelConfig config, WeightStore weights,
                                                       const LoadOptions& options) {
    return std::make_shared<const Qwen35Model>(std::move(config), std::move(weights), options);
}

Qwen35Model::Qwen35Model(ModelConfig config, WeightStore weights, const LoadOptions& options)
    : config_(std::move(config)),
      weights_(std::move(weights)),
      pool_(poolFor(options)),
      isa_(options.isa),
      int8Prefill_(options.int8Prefill),
      kvStorage_(options.kvStorage) {
    const auto& c = config_;
    const auto& q = c.quantization;
    const auto& text = c.text;
    const std::string prefix = textModelPrefix(weights_);
    normShift_ = zeroCentredNorms(weights_, prefix, c.hiddenSize) ? 1.0f : 0.0f;
    rotaryDim_ = static_cast<std::size_t>(static_cast<float>(c.headDim) * c.partialRotaryFactor);

    std::vector<std::string> kinds = c.layerTypes;
    if (kinds.empty()) {
        const std::size_t every = countOf(text, "full_attention_interval", 4);
        for (std::size_t i = 0; i < c.layerCount; ++i) {
            kinds.emplace_back(every != 0 && (i + 1) % every == 0 ? "full_attention" : "linear_attention");
        }
    }
    GatedDeltaNet::Shape linear;
    linear.hidden = c.hiddenSize;
    linear.keyHeads = countOf(text, "linear_num_key_heads", 16);
    linear.valueHeads = countOf(text, "linear_num_value_heads", 32);
    linear.keyDim = countOf(text, "linear_key_head_dim", 128);
    linear.valueDim = countOf(text, "linear_value_head_dim", 128);
    linear.kernel = countOf(text, "linear_conv_kernel_dim", 4);
    linear.eps = c.rmsNormEps;
    GatedAttention::Shape attention{c.hiddenSize, c.headCount, c.kvHeadCount,
                                    c.headDim,    rotaryDim_,  c.rmsNormEps};
    MixtureOfExperts::Shape experts;
    experts.hidden = c.hiddenSize;
    experts.experts = countOf(text, "num_experts", 0);
    experts.perToken = countOf(text, "num_experts_per_tok", 0);
    experts.expertIntermediate = countOf(text, "moe_intermediate_size", 0);
    experts.sharedIntermediate = countOf(text, "shared_expert_intermediate_size", 0);
    if (const auto it = text.find("norm_topk_prob"); it != text.end() && it->is_boolean()) {
        experts.renormalise = it->get<bool>();
    }

    embedding_ = Linear::load(weights_, prefix + "embed_tokens", c.vocabSize, c.hiddenSize, q);
    layers_.reserve(c.layerCount);
    for (std::size_t i = 0; i < c.layerCount; ++i) {
        const std::string base = prefix + "layers." + std::to_string(i) + ".";
        Layer layer;
        layer.inputNorm =
            shifted(loadVector(weights_, base + "input_layernorm.weight", c.hiddenSize), normShift_);
        layer.postAttentionNorm =
            shifted(loadVector(weights_, base + "post_attention_layernorm.weight", c.hiddenSize), normShift_);
        if (kinds[i] == "linear_attention") {
            layer.linear = GatedDeltaNet::load(weights_, base + "linear_attn", linear, q);
        } else if (kinds[i] == "full_attention") {
            layer.attention = GatedAttention::load(weights_, base + "self_attn", attention, q, normShift_);
            layer.attentionIndex = attentionLayers_++;
        } else {
            throw ToolkitError("layer type '" + kinds[i] + "' is not supported");
        }
        if (experts.experts > 0) {
            layer.experts = MixtureOfExperts::load(weights_, base + "mlp", experts, q);
        } else {
            layer.mlp = SwiGluMlp::load(weights_, base + "mlp", c.hiddenSize, c.intermediateSize, q);
        }
        layers_.push_back(std::move(layer));
    }
    finalNorm_ = shifted(loadVector(weights_, prefix + "norm.weight", c.hiddenSize), normShift_);
    if (const auto module = outputHeadModule(weights_); !module.empty()) {
        separateHead_ = Linear::load(weights_, module, c.vocabSize, c.hiddenSize, q);
        head_ = &*separateHead_;
    } else if (c.tieWordEmbeddings) {
        head_ = &embedding_;
    }
    std::vector<Linear*> products;
    for (auto& layer : layers_) {
        for (const auto& own :
             {layer.linear ? layer.linear->decodeProducts() : layer.attention->decodeProducts(),
              layer.mlp ? layer.mlp->decodeProducts() : layer.experts->decodeProducts()}) {
            products.insert(products.end(), own.begin(), own.end());
        }
    }
    if (separateHead_) {
        products.push_back(&*separateHead_);
    } else if (head_ == &embedding_) {
        products.push_back(&embedding_);
    }
    // Rounding every prompt product's input to int8 moved these models' logits by up to a tenth of
    // their range (the DeltaNet products and the feed-forward blocks amplify it most), enough to
    // change a greedy answer: their dense products take the input in two int8 passes instead
    // (about 16 bits). The routed experts keep one pass; each sees only some of the tokens.
    for (auto* product : products) {
        product->setFinePromptInput(true);
    }
    tileBuild_ = useDecodeTiles(products, options, *pool_);
    for (auto& layer : layers_) {
        if (layer.experts) {
            useInPlaceInt8Decode(layer.experts->routedProducts(), options);
        }
    }
    inverseFrequencies_.resize(rotaryDim_ / 2);
    for (std::size_t i = 0; i < inverseFrequencies_.size(); ++i) {
        inverseFrequencies_[i] =
            1.0 / std::pow(static_cast<double>(c.ropeTheta),
                           2.0 * static_cast<double>(i) / static_cast<double>(rotaryDim_));
    }
}

KVCache Qwen35Model::makeCache() const {
    KVCache cache(attentionLayers_, config_.kvHeadCount, config_.headDim, config_.maxPositionEmbeddings,
                  KVCache::storageFor(kvStorage_, config_.headDim));
    auto state = std::make_unique<HybridState>();
    for (const auto& layer : layers_) {
        if (layer.linear) {
            state->layers.push_back(layer.linear->makeState());
        }
    }
    cache.attachRecurrentState(std::move(state));
    return cache;
}

void Qwen35Model::waitForDecodeTiles() const {
    if (tileBuild_) {
        tileBuild_->waitUntilReady();
    }
}

std::size_t Qwen35Model::weightBytesPerToken() const noexcept {
    std::size_t total = head_ ? head_->weightBytes() : 0;
    for (const auto& layer : layers_) {
        total += layer.linear ? layer.linear->weightBytes() : layer.attention->weightBytes();
        total += layer.mlp ? layer.mlp->weightBytes() : layer.experts->weightBytesPerToken();
    }
    return total;
}

void Qwen35Model::forwardInto(std::span<const std::int32_t> tokens, KVCache& cache,
                              const ForwardOptions& options, ForwardResult& result) const {
    const auto reading = DecodeTileBuild::reading(tileBuild_);
    const auto& c = config_;
    const std::size_t m = tokens.size();
    checkForwardInput(tokens, c.vocabSize, head_ != nullptr, options);
    auto* state = dynamic_cast<HybridState*>(cache.recurrentState());
    if (state == nullptr || cache.layerCount() != attentionLayers_ || cache.kvHeadCount() != c.kvHeadCount ||
        cache.headDim() != c.headDim || state->layers.size() != layers_.size() - attentionLayers_) {
        throw ToolkitError("the cache was made for another model");
    }
    useSingleThreadedBlas();
    const std::size_t start = cache.length();
    cache.reserveAppend(m);

    const std::size_t hidden = c.hiddenSize;
    thread_local HybridScratch scratchOfCaller;
    auto& scratch = scratchOfCaller;
    auto& x = scratch.x;
    auto& normed = scratch.normed;
    auto& mixed = scratch.mixed;
    x.resize(m * hidden);
    normed.resize(m * hidden);
    mixed.resize(m * hidden);
    for (std::size_t t = 0; t < m; ++t) {
        embedding_.row(static_cast<std::size_t>(tokens[t]), x.data() + t * hidden, isa_);
    }
    // Text positions are the same on all three multimodal rotary axes, so the sections collapse to
    // ordinary rotary embedding over the rotated dimensions.
    const std::size_t half = rotaryDim_ / 2;
    scratch.cosines.resize(m * half);
    scratch.sines.resize(m * half);
    for (std::size_t t = 0; t < m; ++t) {
        for (std::size_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(start + t) * inverseFrequencies_[i];
            scratch.cosines[t * half + i] = static_cast<float>(std::cos(angle));
            scratch.sines[t * half + i] = static_cast<float>(std::sin(angle));
        }
    }
    const auto normRows = [&](const std::vector<float>& weight) {
        pool_->parallelFor(m, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t t = begin; t < end; ++t) {
                rmsNorm(x.data() + t * hidden, weight.data(), normed.data() + t * hidden, hidden,
                        c.rmsNormEps);
            }
        });
    };
    const auto addMixed = [&] {
        pool_->parallelFor(
            m * hidden,
            [&](std::size_t begin, std::size_t end, std::size_t) {
                for (std::size_t i = begin; i < end; ++i) {
                    x[i] += mixed[i];
                }
            },
            4096);
    };

    std::size_t linearIndex = 0;
    for (const auto& layer : layers_) {
        throwIfStopped(options); // a long prompt step stops within a layer's time
        normRows(layer.inputNorm);
        if (layer.linear) {
            layer.linear->forward(normed.data(), m, state->layers[linearIndex++], mixed.data(), *pool_, isa_,
                                  int8Prefill_);
        } else {
            layer.attention->forward(normed.data(), m, start, cache, layer.attentionIndex,
                                     scratch.cosines.data(), scratch.sines.data(), mixed.data(), *pool_, isa_,
                                     int8Prefill_);
        }
        addMixed();
        normRows(layer.postAttentionNorm);
        if (layer.mlp) {
            layer.mlp->forward(normed.data(), m, mixed.data(), *pool_, isa_, int8Prefill_);
        } else {
            layer.experts->forward(normed.data(), m, mixed.data(), *pool_, isa_, int8Prefill_);
        }
        addMixed();
    }
    cache.commitAppend(m);

    finishForward(x.data(), m, hidden, finalNorm_, c.rmsNormEps, head_, options, normed, result, *pool_,
                  isa_);
}

} // namespace kelvor::toolkit
