#pragma once

// Builds tiny Qwen3 model folders in MLX layout for the toolkit tests, and a plain reference
// forward pass over the same weights. The packing here is written independently of the engine's.

#include "toolkit/DType.h"
#include "toolkit/SafetensorsWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvor::toolkit::testing {

struct TinyQuant {
    int bits = 4;
    int groupSize = 32;
};

struct TinyModelSpec {
    std::size_t hidden = 64;
    std::size_t layers = 2;
    std::size_t heads = 4;
    std::size_t kvHeads = 2;
    std::size_t headDim = 16;
    std::size_t intermediate = 96;
    std::size_t vocab = 80;
    bool tied = true;
    DType scaleType = DType::BF16;
    std::optional<TinyQuant> quant = TinyQuant{};
    // Module path -> its own quantisation, or nothing for a dense (float) module.
    std::map<std::string, std::optional<TinyQuant>> overrides;
    DType denseType = DType::BF16;
    float ropeTheta = 10000.0f;
    nlohmann::json eos = 2;
    std::uint32_t seed = 7;
    // Embedding checkpoints name their tensors without the "model." prefix and carry no output head.
    bool modelPrefix = true;
    // What the stored names carry in place of "model." (multimodal checkpoints nest the text model).
    std::string textPrefix = "model.";
    bool outputHead = true;
    std::size_t maxPositions = 4096;
    // Dense (unquantised) matrices whose values are given instead of drawn, by module path.
    std::map<std::string, std::vector<float>> handMade;
};

// Packs codes into little-endian 32-bit words, bit by bit.
inline std::vector<std::uint32_t> packBits(const std::vector<std::uint32_t>& codes, std::size_t rows,
                                           std::size_t cols, int bits) {
    const std::size_t wordsPerRow = cols * static_cast<std::size_t>(bits) / 32;
    std::vector<std::uint32_t> words(rows * wordsPerRow, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t bit = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            for (int b = 0; b < bits; ++b, ++bit) {
                if ((codes[r * cols + c] >> b) & 1u) {
                    words[r * wordsPerRow + bit / 32] |= 1u << (bit % 32);
                }
            }
        }
    }
    return words;
}

inline float roundTo(DType type, float value) {
    switch (type) {
    case DType::BF16:
        return bf16ToFloat(floatToBf16(value));
    case DType::F16:
        return f16ToFloat(floatToF16(value));
    default:
        return value;
    }
}

// The float weights of a tiny model exactly as the written files encode them.
struct TinyWeights {
    std::map<std::string, std::vector<float>> matrices; // module -> rows x cols
    std::map<std::string, std::vector<float>> vectors;  // norm weights
};

class TinyModelBuilder {
public:
    explicit TinyModelBuilder(TinyModelSpec spec) : spec_(std::move(spec)), random_(spec_.seed) {}

    const TinyModelSpec& spec() const { return spec_; }
    const TinyWeights& weights() const { return weights_; }

    // Writes config.json, generation_config.json, tokenizer_config.json and the weights (in `shards` files).
    void write(const std::filesystem::path& folder, int shards = 1) {
        std::filesystem::create_directories(folder);
        std::vector<SafetensorsWriter> writers(static_cast<std::size_t>(shards));
        std::vector<std::string> names;
        nlohmann::json weightMap = nlohmann::json::object();
        std::size_t next = 0;
        const auto target = [&](const std::string& tensor) -> SafetensorsWriter& {
            const std::size_t shard = next++ % writers.size();
            weightMap[tensor] = shardName(shard, shards);
            return writers[shard];
        };
        const std::size_t q = spec_.heads * spec_.headDim;
        const std::size_t kv = spec_.kvHeads * spec_.headDim;
        matrix(target, "model.embed_tokens", spec_.vocab, spec_.hidden, 1.0f);
        for (std::size_t l = 0; l < spec_.layers; ++l) {
            const std::string base = "model.layers." + std::to_string(l) + ".";
            vector(target, base + "input_layernorm.weight", spec_.hidden);
            vector(target, base + "post_attention_layernorm.weight", spec_.hidden);
            vector(target, base + "self_attn.q_norm.weight", spec_.headDim);
            vector(target, base + "self_attn.k_norm.weight", spec_.headDim);
            const float in = 1.0f / std::sqrt(static_cast<float>(spec_.hidden));
            matrix(target, base + "self_attn.q_proj", q, spec_.hidden, in);
            matrix(target, base + "self_attn.k_proj", kv, spec_.hidden, in);
            matrix(target, base + "self_attn.v_proj", kv, spec_.hidden, in);
            matrix(target, base + "self_attn.o_proj", spec_.hidden, q,
                   1.0f / std::sqrt(static_cast<float>(q)));
            matrix(target, base + "mlp.gate_proj", spec_.intermediate, spec_.hidden, in);
            matrix(target, base + "mlp.up_proj", spec_.intermediate, spec_.hidden, in);
            matrix(target, base + "mlp.down_proj", spec_.hidden, spec_.intermediate,
                   1.0f / std::sqrt(static_cast<float>(spec_.intermediate)));
        }
        vector(target, "model.norm.weight", spec_.hidden);
        if (!spec_.tied && spec_.outputHead) {
            matrix(target, "lm_head", spec_.vocab, spec_.hidden,
                   1.0f / std::sqrt(static_cast<float>(spec_.hidden)));
        }
        for (std::size_t i = 0; i < writers.size(); ++i) {
            writers[i].write(folder / shardName(i, shards));
        }
        if (shards > 1) {
            std::ofstream(folder / "model.safetensors.index.json")
                << nlohmann::json{{"metadata", {{"total_size", 0}}}, {"weight_map", weightMap}}.dump();
        }
        nlohmann::json config = {{"model_type", "qwen3"},
                                 {"hidden_size", spec_.hidden},
                                 {"num_hidden_layers", spec_.layers},
                                 {"num_attention_heads", spec_.heads},
                                 {"num_key_value_heads", spec_.kvHeads},
                                 {"head_dim", spec_.headDim},
                                 {"intermediate_size", spec_.intermediate},
                                 {"vocab_size", spec_.vocab},
                                 {"max_position_embeddings", spec_.maxPositions},
                                 {"rms_norm_eps", 1e-6},
                                 {"rope_theta", spec_.ropeTheta},
                                 {"rope_scaling", nullptr},
                                 {"tie_word_embeddings", spec_.tied},
                                 {"eos_token_id", spec_.eos}};
        if (spec_.quant) {
            nlohmann::json quantization = {{"group_size", spec_.quant->groupSize},
                                           {"bits", spec_.quant->bits}};
            for (const auto& [module, override] : spec_.overrides) {
                quantization[module] =
                    override ? nlohmann::json{{"group_size", override->groupSize}, {"bits", override->bits}}
                             : nlohmann::json(false);
            }
            config["quantization"] = quantization;
        }
        std::ofstream(folder / "config.json") << config.dump(2);
        std::ofstream(folder / "generation_config.json") << nlohmann::json{
            {"eos_token_id", nlohmann::json::array({3})},
            {"temperature", 0.6},
            {"top_p", 0.95}}.dump();
        std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{
            {"eos_token", "<|im_end|>"},
            {"pad_token", {{"content", "<|endoftext|>"}}}}.dump();
    }

private:
    [[nodiscard]] std::string stored(const std::string& name) const {
        const std::string prefix = "model.";
        if (name.starts_with(prefix)) {
            return (spec_.modelPrefix ? spec_.textPrefix : std::string()) + name.substr(prefix.size());
        }
        return name;
    }

    template <typename Target> void vector(Target& target, const std::string& name, std::size_t size) {
        std::uniform_real_distribution<float> around(0.8f, 1.2f);
        std::vector<float> values(size);
        for (auto& v : values) {
            v = roundTo(spec_.denseType, around(random_));
        }
        target(stored(name)).addFloats(stored(name), spec_.denseType, {size}, values);
        weights_.vectors[name] = values;
    }

    template <typename Target>
    void matrix(Target& target, const std::string& module, std::size_t rows, std::size_t cols, float range) {
        std::optional<TinyQuant> quant = spec_.quant;
        if (const auto it = spec_.overrides.find(module); it != spec_.overrides.end()) {
            quant = it->second;
        }
        std::vector<float> dense(rows * cols);
        if (!quant) {
            std::uniform_real_distribution<float> value(-range, range);
            for (auto& v : dense) {
                v = roundTo(spec_.denseType, value(random_));
            }
            if (const auto it = spec_.handMade.find(module); it != spec_.handMade.end()) {
                dense = it->second;
            }
            target(stored(module) + ".weight")
                .addFloats(stored(module) + ".weight", spec_.denseType, {rows, cols}, dense);
            weights_.matrices[module] = dense;
            return;
        }
        const auto group = static_cast<std::size_t>(quant->groupSize);
        const std::uint32_t levels = (1u << quant->bits) - 1;
        std::uniform_int_distribution<std::uint32_t> code(0, levels);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::uint32_t> codes(rows * cols);
        std::vector<float> scales(rows * cols / group);
        std::vector<float> biases(rows * cols / group);
        for (std::size_t g = 0; g < scales.size(); ++g) {
            scales[g] =
                roundTo(spec_.scaleType, (0.5f + unit(random_)) * 2.0f * range / static_cast<float>(levels));
            biases[g] = roundTo(spec_.scaleType, -range * (0.75f + 0.5f * unit(random_)));
        }
        for (std::size_t i = 0; i < codes.size(); ++i) {
            codes[i] = code(random_);
            dense[i] = scales[i / group] * static_cast<float>(codes[i]) + biases[i / group];
        }
        const auto words = packBits(codes, rows, cols, quant->bits);
        const std::string name = stored(module);
        target(name + ".weight")
            .addU32(name + ".weight", {rows, cols * static_cast<std::size_t>(quant->bits) / 32}, words);
        target(name + ".scales").addFloats(name + ".scales", spec_.scaleType, {rows, cols / group}, scales);
        target(name + ".biases").addFloats(name + ".biases", spec_.scaleType, {rows, cols / group}, biases);
        weights_.matrices[module] = dense;
    }

    static std::string shardName(std::size_t index, int shards) {
        if (shards == 1) {
            return "model.safetensors";
        }
        return "model-0000" + std::to_string(index + 1) + "-of-0000" + std::to_string(shards) +
               ".safetensors";
    }

    TinyModelSpec spec_;
    std::mt19937 random_;
    TinyWeights weights_;
};

// One query's attention in double precision over `count` positions: out (d values) +=
// softmax(q . key(p) / sqrt(d)) weighted values; key(p) and value(p) give position p's vectors.
template <typename Query, typename Key, typename Value>
void attendReference(const Query* q, std::size_t count, std::size_t d, const Key& key, const Value& value,
                     double* out) {
    std::vector<double> scores(count);
    double peak = -1e300;
    for (std::size_t p = 0; p < count; ++p) {
        const auto* k = key(p);
        double dot = 0.0;
        for (std::size_t i = 0; i < d; ++i) {
            dot += double(q[i]) * double(k[i]);
        }
        scores[p] = dot / std::sqrt(double(d));
        peak = std::max(peak, scores[p]);
    }
    double total = 0.0;
    for (auto& score : scores) {
        score = std::exp(score - peak);
        total += score;
    }
    for (std::size_t p = 0; p < count; ++p) {
        const auto* v = value(p);
        for (std::size_t i = 0; i < d; ++i) {
            out[i] += scores[p] / total * double(v[i]);
        }
    }
}

// Plain forward pass over all tokens at once: naive loops in double over the float weights.
// Returns tokens x vocab logits.
inline std::vector<float> referenceForward(const TinyModelSpec& spec, const TinyWeights& w,
                                           const std::vector<std::int32_t>& tokens) {
    const std::size_t n = tokens.size();
    const std::size_t hidden = spec.hidden;
    const std::size_t d = spec.headDim;
    const auto norm = [](const std::vector<double>& x, const std::vector<float>& weight) {
        double sum = 0.0;
        for (const double v : x) {
            sum += v * v;
        }
        const double inverse = 1.0 / std::sqrt(sum / static_cast<double>(x.size()) + 1e-6);
        std::vector<double> out(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            out[i] = x[i] * inverse * weight[i];
        }
        return out;
    };
    const auto apply = [](const std::vector<float>& m, std::size_t rows, const std::vector<double>& x) {
        std::vector<double> y(rows, 0.0);
        const std::size_t cols = x.size();
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t c = 0; c < cols; ++c) {
                y[r] += static_cast<double>(m[r * cols + c]) * x[c];
            }
        }
        return y;
    };
    const auto& embed = w.matrices.at("model.embed_tokens");
    std::vector<std::vector<double>> x(n);
    for (std::size_t t = 0; t < n; ++t) {
        x[t].assign(embed.begin() + static_cast<std::ptrdiff_t>(tokens[t] * hidden),
                    embed.begin() + static_cast<std::ptrdiff_t>((tokens[t] + 1) * hidden));
    }
    const auto rope = [&](std::vector<double>& head, std::size_t position) {
        for (std::size_t i = 0; i < d / 2; ++i) {
            const double frequency =
                std::pow(static_cast<double>(spec.ropeTheta), -2.0 * double(i) / double(d));
            const double angle = double(position) * frequency;
            const double a = head[i];
            const double b = head[i + d / 2];
            head[i] = a * std::cos(angle) - b * std::sin(angle);
            head[i + d / 2] = b * std::cos(angle) + a * std::sin(angle);
        }
    };
    for (std::size_t l = 0; l < spec.layers; ++l) {
        const std::string base = "model.layers." + std::to_string(l) + ".";
        std::vector<std::vector<double>> q(n), k(n), v(n);
        for (std::size_t t = 0; t < n; ++t) {
            const auto h = norm(x[t], w.vectors.at(base + "input_layernorm.weight"));
            q[t] = apply(w.matrices.at(base + "self_attn.q_proj"), spec.heads * d, h);
            k[t] = apply(w.matrices.at(base + "self_attn.k_proj"), spec.kvHeads * d, h);
            v[t] = apply(w.matrices.at(base + "self_attn.v_proj"), spec.kvHeads * d, h);
            for (std::size_t head = 0; head < spec.heads; ++head) {
                std::vector<double> part(q[t].begin() + long(head * d), q[t].begin() + long((head + 1) * d));
                part = norm(part, w.vectors.at(base + "self_attn.q_norm.weight"));
                rope(part, t);
                std::copy(part.begin(), part.end(), q[t].begin() + long(head * d));
            }
            for (std::size_t head = 0; head < spec.kvHeads; ++head) {
                std::vector<double> part(k[t].begin() + long(head * d), k[t].begin() + long((head + 1) * d));
                part = norm(part, w.vectors.at(base + "self_attn.k_norm.weight"));
                rope(part, t);
                std::copy(part.begin(), part.end(), k[t].begin() + long(head * d));
            }
        }
        for (std::size_t t = 0; t < n; ++t) {
            std::vector<double> attended(spec.heads * d, 0.0);
            for (std::size_t head = 0; head < spec.heads; ++head) {
                const std::size_t kvHead = head / (spec.heads / spec.kvHeads);
                attendReference(
                    q[t].data() + head * d, t + 1, d, [&](std::size_t s) { return k[s].data() + kvHead * d; },
                    [&](std::size_t s) { return v[s].data() + kvHead * d; }, attended.data() + head * d);
            }
            const auto o = apply(w.matrices.at(base + "self_attn.o_proj"), hidden, attended);
            for (std::size_t i = 0; i < hidden; ++i) {
                x[t][i] += o[i];
            }
            const auto h = norm(x[t], w.vectors.at(base + "post_attention_layernorm.weight"));
            auto gate = apply(w.matrices.at(base + "mlp.gate_proj"), spec.intermediate, h);
            const auto up = apply(w.matrices.at(base + "mlp.up_proj"), spec.intermediate, h);
            for (std::size_t i = 0; i < gate.size(); ++i) {
                gate[i] = gate[i] / (1.0 + std::exp(-gate[i])) * up[i];
            }
            const auto down = apply(w.matrices.at(base + "mlp.down_proj"), hidden, gate);
            for (std::size_t i = 0; i < hidden; ++i) {
                x[t][i] += down[i];
            }
        }
    }
    const auto& head = spec.tied ? w.matrices.at("model.embed_tokens") : w.matrices.at("lm_head");
    std::vector<float> logits;
    for (std::size_t t = 0; t < n; ++t) {
        const auto out = apply(head, spec.vocab, norm(x[t], w.vectors.at("model.norm.weight")));
        logits.insert(logits.end(), out.begin(), out.end());
    }
    return logits;
}

} // namespace kelvor::toolkit::testing
