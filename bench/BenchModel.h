#pragma once

// A Qwen3-4B-shaped model with random 4-bit weights built in memory, shared by the benchmarks.

#include "BenchSupport.h"
#include "toolkit/models/Qwen3Model.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvor::toolkit::bench {

inline constexpr std::size_t kHidden = 2560;
inline constexpr std::size_t kLayers = 36;
inline constexpr std::size_t kHeads = 32;
inline constexpr std::size_t kKvHeads = 8;
inline constexpr std::size_t kHeadDim = 128;
inline constexpr std::size_t kIntermediate = 9728;
inline constexpr std::size_t kVocab = 151936;
// The dimensions of a random Qwen3 model (matrix widths multiples of kGroup).
struct ModelShape {
    std::size_t hidden = kHidden;
    std::size_t layers = kLayers;
    std::size_t heads = kHeads;
    std::size_t kvHeads = kKvHeads;
    std::size_t headDim = kHeadDim;
    std::size_t intermediate = kIntermediate;
    std::size_t vocab = kVocab;
    bool int8Decode = true;  // as the backend runs it; false decodes in exact fp32
    bool decodeTiles = true; // false: int8 from the file's own layout, no tiles
};

inline ModelConfig configOf(const ModelShape& shape) {
    ModelConfig config;
    config.modelType = "qwen3";
    config.hiddenSize = shape.hidden;
    config.layerCount = shape.layers;
    config.headCount = shape.heads;
    config.kvHeadCount = shape.kvHeads;
    config.headDim = shape.headDim;
    config.intermediateSize = shape.intermediate;
    config.vocabSize = shape.vocab;
    config.maxPositionEmbeddings = 40960;
    config.tieWordEmbeddings = true;
    config.quantization.defaults = QuantSpec{4, kGroup};
    return config;
}

inline WeightStore storeOf(const ModelShape& shape) {
    WeightStore store;
    std::uint64_t seed = 1;
    addQuantized(store, "model.embed_tokens", shape.vocab, shape.hidden, seed++);
    for (std::size_t l = 0; l < shape.layers; ++l) {
        const std::string base = "model.layers." + std::to_string(l) + ".";
        addOnes(store, base + "input_layernorm.weight", shape.hidden);
        addOnes(store, base + "post_attention_layernorm.weight", shape.hidden);
        addOnes(store, base + "self_attn.q_norm.weight", shape.headDim);
        addOnes(store, base + "self_attn.k_norm.weight", shape.headDim);
        addQuantized(store, base + "self_attn.q_proj", shape.heads * shape.headDim, shape.hidden, seed++);
        addQuantized(store, base + "self_attn.k_proj", shape.kvHeads * shape.headDim, shape.hidden, seed++);
        addQuantized(store, base + "self_attn.v_proj", shape.kvHeads * shape.headDim, shape.hidden, seed++);
        addQuantized(store, base + "self_attn.o_proj", shape.hidden, shape.heads * shape.headDim, seed++);
        addQuantized(store, base + "mlp.gate_proj", shape.intermediate, shape.hidden, seed++);
        addQuantized(store, base + "mlp.up_proj", shape.intermediate, shape.hidden, seed++);
        addQuantized(store, base + "mlp.down_proj", shape.hidden, shape.intermediate, seed++);
    }
    addOnes(store, "model.norm.weight", shape.hidden);
    return store;
}

inline std::shared_ptr<const Qwen3Model> buildModel(const ModelShape& shape) {
    LoadOptions options;
    options.pool = sharedPool();
    options.int8Decode = shape.int8Decode;
    options.decodeTileLimitBytes = shape.decodeTiles ? 0 : 1;
    auto model = Qwen3Model::create(configOf(shape), storeOf(shape), options);
    // Decoding is measured from the tiles, once they are all built.
    model->waitForDecodeTiles();
    return model;
}

// The same model as a folder on disk, written once per process.
inline std::filesystem::path modelFolder(const ModelShape& shape) {
    static const TemporaryModelFolder folder("qwen3", storeOf(shape),
                                             {{"model_type", "qwen3"},
                                              {"hidden_size", shape.hidden},
                                              {"num_hidden_layers", shape.layers},
                                              {"num_attention_heads", shape.heads},
                                              {"num_key_value_heads", shape.kvHeads},
                                              {"head_dim", shape.headDim},
                                              {"intermediate_size", shape.intermediate},
                                              {"vocab_size", shape.vocab},
                                              {"max_position_embeddings", 40960},
                                              {"tie_word_embeddings", true},
                                              {"quantization", {{"group_size", kGroup}, {"bits", 4}}}});
    return folder.path();
}

// The Qwen3-4B shape (hidden 2560, 36 layers, 32/8 heads, 4-bit random weights), decoding in
// int8 as the backend does, or on demand in exact fp32.
// How a benchmark model decodes: int8 from decode tiles (as the backend runs it), int8 from the
// file's own layout, or exact fp32.
enum class DecodeKind { tiles, inPlace, exact };

inline std::shared_ptr<const Qwen3Model> benchModel(DecodeKind kind = DecodeKind::tiles) {
    if (kind == DecodeKind::tiles) {
        static const auto model = buildModel(ModelShape{});
        return model;
    }
    if (kind == DecodeKind::inPlace) {
        ModelShape inPlace;
        inPlace.decodeTiles = false;
        static const auto fromFile = buildModel(inPlace);
        return fromFile;
    }
    ModelShape exact;
    exact.int8Decode = false;
    static const auto fp32 = buildModel(exact);
    return fp32;
}

} // namespace kelvor::toolkit::bench
