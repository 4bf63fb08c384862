#pragma once

// A Qwen3-4B-shaped model with random 4-bit weights built in memory, shared by the benchmarks.

#include "toolkit/Qwen3Model.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kelvor::toolkit::bench {

inline constexpr std::size_t kHidden = 2560;
inline constexpr std::size_t kLayers = 36;
inline constexpr std::size_t kHeads = 32;
inline constexpr std::size_t kKvHeads = 8;
inline constexpr std::size_t kHeadDim = 128;
inline constexpr std::size_t kIntermediate = 9728;
inline constexpr std::size_t kVocab = 151936;
inline constexpr int kGroup = 64;

inline std::shared_ptr<ThreadPool> sharedPool() {
    static auto pool = std::make_shared<ThreadPool>(ThreadPool::defaultBudget());
    return pool;
}

inline std::vector<std::byte> randomBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::byte> bytes(count);
    sharedPool()->parallelFor(
        count / 8,
        [&](std::size_t begin, std::size_t end, std::size_t) {
            std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + begin + 1;
            for (std::size_t i = begin; i < end; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(bytes.data() + i * 8, &state, 8);
            }
        },
        1 << 16);
    return bytes;
}

inline void addQuantized(WeightStore& store, const std::string& module, std::size_t rows, std::size_t cols,
                         std::uint64_t seed) {
    store.addOwned(module + ".weight", DType::U32, {rows, cols / 8}, randomBytes(rows * cols / 2, seed));
    const std::size_t groups = rows * cols / kGroup;
    std::vector<std::uint16_t> scales(groups,
                                      floatToBf16(0.02f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    std::vector<std::uint16_t> biases(groups,
                                      floatToBf16(-0.15f / std::sqrt(static_cast<float>(cols) / 2560.0f)));
    const auto asBytes = [](const std::vector<std::uint16_t>& v) {
        std::vector<std::byte> out(v.size() * 2);
        std::memcpy(out.data(), v.data(), out.size());
        return out;
    };
    store.addOwned(module + ".scales", DType::BF16, {rows, cols / kGroup}, asBytes(scales));
    store.addOwned(module + ".biases", DType::BF16, {rows, cols / kGroup}, asBytes(biases));
}

inline void addOnes(WeightStore& store, const std::string& name, std::size_t size) {
    std::vector<float> ones(size, 1.0f);
    std::vector<std::byte> bytes(size * 4);
    std::memcpy(bytes.data(), ones.data(), bytes.size());
    store.addOwned(name, DType::F32, {size}, std::move(bytes));
}

inline std::shared_ptr<const Qwen3Model> benchModel() {
    static const auto model = [] {
        ModelConfig config;
        config.modelType = "qwen3";
        config.hiddenSize = kHidden;
        config.layerCount = kLayers;
        config.headCount = kHeads;
        config.kvHeadCount = kKvHeads;
        config.headDim = kHeadDim;
        config.intermediateSize = kIntermediate;
        config.vocabSize = kVocab;
        config.maxPositionEmbeddings = 40960;
        config.tieWordEmbeddings = true;
        config.quantization.defaults = QuantSpec{4, kGroup};
        WeightStore store;
        std::uint64_t seed = 1;
        addQuantized(store, "model.embed_tokens", kVocab, kHidden, seed++);
        for (std::size_t l = 0; l < kLayers; ++l) {
            const std::string base = "model.layers." + std::to_string(l) + ".";
            addOnes(store, base + "input_layernorm.weight", kHidden);
            addOnes(store, base + "post_attention_layernorm.weight", kHidden);
            addOnes(store, base + "self_attn.q_norm.weight", kHeadDim);
            addOnes(store, base + "self_attn.k_norm.weight", kHeadDim);
            addQuantized(store, base + "self_attn.q_proj", kHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.k_proj", kKvHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.v_proj", kKvHeads * kHeadDim, kHidden, seed++);
            addQuantized(store, base + "self_attn.o_proj", kHidden, kHeads * kHeadDim, seed++);
            addQuantized(store, base + "mlp.gate_proj", kIntermediate, kHidden, seed++);
            addQuantized(store, base + "mlp.up_proj", kIntermediate, kHidden, seed++);
            addQuantized(store, base + "mlp.down_proj", kHidden, kIntermediate, seed++);
        }
        addOnes(store, "model.norm.weight", kHidden);
        LoadOptions options;
        options.pool = sharedPool();
        return Qwen3Model::create(std::move(config), std::move(store), options);
    }();
    return model;
}

} // namespace kelvor::toolkit::bench
