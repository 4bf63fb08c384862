#pragma once

// Builds tiny Qwen3.5-shaped model folders (Gated DeltaNet and gated attention layers, dense MLP or
// experts) in the layout of the MLX conversions, or of the raw checkpoints, for the toolkit tests.

#include "support/models/TinyModel.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvor::toolkit::testing {

struct TinyHybridSpec {
    std::size_t hidden = 64;
    std::size_t heads = 4;
    std::size_t kvHeads = 2;
    std::size_t headDim = 32;
    std::size_t intermediate = 96;
    std::size_t vocab = 96;
    std::size_t keyHeads = 2;
    std::size_t valueHeads = 4;
    std::size_t keyDim = 16;
    std::size_t valueDim = 16;
    std::size_t kernel = 4;
    float ropeTheta = 10000.0f;
    // Empty: four layers given by full_attention_interval 4 (three linear, then one full).
    std::vector<std::string> layerTypes;
    std::size_t experts = 0; // 0: a dense MLP in every layer
    std::size_t perToken = 2;
    std::size_t expertIntermediate = 32;
    std::size_t sharedIntermediate = 64;
    bool renormalise = true;
    std::optional<TinyQuant> quant = TinyQuant{4, 32};
    DType denseType = DType::BF16;
    DType scaleType = DType::BF16;
    // Raw checkpoint layout: zero-centred norm weights, convolution stored width x 1 x kernel, and
    // the checkpoint's own names (model.language_model.*, lm_head).
    bool raw = false;
    // Zero-centred norm weights in the converted layout (a conversion that did not shift them).
    bool centredNorms = false;
    // Vision-tower and multi-token-prediction tensors the text model must ignore.
    bool extras = true;
    bool tied = false;
    nlohmann::json eos = 2;
    std::size_t maxPositions = 4096;
    // Whole random words of codes rather than code by code (large models; another random stream).
    bool wordCodes = false;
    std::uint32_t seed = 11;

    [[nodiscard]] std::size_t layers() const { return layerTypes.empty() ? 4 : layerTypes.size(); }
};

class TinyHybridBuilder {
public:
    explicit TinyHybridBuilder(TinyHybridSpec spec) : spec_(std::move(spec)), random_(spec_.seed) {}

    void write(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        SafetensorsWriter writer;
        const auto& s = spec_;
        const std::string prefix = s.raw ? "model.language_model." : "language_model.model.";
        const std::size_t keys = s.keyHeads * s.keyDim;
        const std::size_t values = s.valueHeads * s.valueDim;
        const std::size_t convWidth = 2 * keys + values;
        const float in = 1.0f / std::sqrt(static_cast<float>(s.hidden));
        matrix(writer, prefix + "embed_tokens", {s.vocab, s.hidden}, 1.0f);
        for (std::size_t l = 0; l < s.layers(); ++l) {
            const std::string base = prefix + "layers." + std::to_string(l) + ".";
            norm(writer, base + "input_layernorm.weight", s.hidden);
            norm(writer, base + "post_attention_layernorm.weight", s.hidden);
            if (kindOf(l) == "linear_attention") {
                const std::string module = base + "linear_attn.";
                matrix(writer, module + "in_proj_qkv", {convWidth, s.hidden}, in);
                matrix(writer, module + "in_proj_z", {values, s.hidden}, in);
                matrix(writer, module + "in_proj_b", {s.valueHeads, s.hidden}, in);
                matrix(writer, module + "in_proj_a", {s.valueHeads, s.hidden}, in);
                matrix(writer, module + "out_proj", {s.hidden, values}, 1.0f / std::sqrt(float(values)));
                const std::vector<std::size_t> convShape =
                    s.raw ? std::vector<std::size_t>{convWidth, 1, s.kernel}
                          : std::vector<std::size_t>{convWidth, s.kernel, 1};
                floats(writer, module + "conv1d.weight", convShape, -0.6f, 0.6f, s.denseType);
                std::vector<float> logs(s.valueHeads);
                std::uniform_real_distribution<float> rate(0.5f, 8.0f);
                for (auto& v : logs) {
                    v = std::log(rate(random_));
                }
                writer.addF32(module + "A_log", {s.valueHeads}, logs);
                floats(writer, module + "dt_bias", {s.valueHeads}, 0.5f, 1.5f, s.denseType);
                floats(writer, module + "norm.weight", {s.valueDim}, 0.8f, 1.2f, s.denseType);
            } else {
                const std::string module = base + "self_attn.";
                const std::size_t width = s.heads * s.headDim;
                matrix(writer, module + "q_proj", {2 * width, s.hidden}, in);
                matrix(writer, module + "k_proj", {s.kvHeads * s.headDim, s.hidden}, in);
                matrix(writer, module + "v_proj", {s.kvHeads * s.headDim, s.hidden}, in);
                matrix(writer, module + "o_proj", {s.hidden, width}, 1.0f / std::sqrt(float(width)));
                norm(writer, module + "q_norm.weight", s.headDim);
                norm(writer, module + "k_norm.weight", s.headDim);
            }
            const std::string mlp = base + "mlp.";
            if (s.experts == 0) {
                swiglu(writer, mlp, {}, s.intermediate, in);
            } else {
                matrix(writer, mlp + "gate", {s.experts, s.hidden}, in, router());
                swiglu(writer, mlp + "switch_mlp.", {s.experts}, s.expertIntermediate, in);
                if (s.sharedIntermediate > 0) {
                    swiglu(writer, mlp + "shared_expert.", {}, s.sharedIntermediate, in);
                    matrix(writer, mlp + "shared_expert_gate", {1, s.hidden}, in, router());
                }
            }
        }
        norm(writer, prefix + "norm.weight", s.hidden);
        if (!s.tied) {
            matrix(writer, s.raw ? "lm_head" : "language_model.lm_head", {s.vocab, s.hidden}, in);
        }
        if (s.extras) {
            floats(writer, "vision_tower.blocks.0.attn.qkv.weight", {48, 16}, -0.1f, 0.1f, s.denseType);
            floats(writer, "language_model.mtp.fc.weight", {s.hidden, 2 * s.hidden}, -0.1f, 0.1f,
                   s.denseType);
            floats(writer, "language_model.mtp.layers.0.input_layernorm.weight", {s.hidden}, -0.1f, 0.1f,
                   s.denseType);
        }
        writer.write(folder / "model.safetensors");
        writeConfig(folder);
    }

private:
    [[nodiscard]] std::string kindOf(std::size_t layer) const {
        if (!spec_.layerTypes.empty()) {
            return spec_.layerTypes[layer];
        }
        return (layer + 1) % 4 == 0 ? "full_attention" : "linear_attention";
    }

    // Routers are quantised to 8 bits whenever the rest is quantised, as the converters do.
    [[nodiscard]] std::optional<std::optional<TinyQuant>> router() const {
        if (!spec_.quant) {
            return std::nullopt;
        }
        return std::optional<TinyQuant>(TinyQuant{8, spec_.quant->groupSize});
    }

    void writeConfig(const std::filesystem::path& folder) const {
        const auto& s = spec_;
        nlohmann::json text = {{"model_type", s.experts ? "qwen3_5_moe_text" : "qwen3_5_text"},
                               {"hidden_size", s.hidden},
                               {"num_hidden_layers", s.layers()},
                               {"num_attention_heads", s.heads},
                               {"num_key_value_heads", s.kvHeads},
                               {"head_dim", s.headDim},
                               {"vocab_size", s.vocab},
                               {"max_position_embeddings", s.maxPositions},
                               {"rms_norm_eps", 1e-6},
                               {"linear_num_key_heads", s.keyHeads},
                               {"linear_num_value_heads", s.valueHeads},
                               {"linear_key_head_dim", s.keyDim},
                               {"linear_value_head_dim", s.valueDim},
                               {"linear_conv_kernel_dim", s.kernel},
                               {"tie_word_embeddings", s.tied},
                               {"eos_token_id", s.eos},
                               {"rope_parameters",
                                {{"rope_type", "default"},
                                 {"rope_theta", s.ropeTheta},
                                 {"partial_rotary_factor", 0.25},
                                 {"mrope_section", {2, 1, 1}},
                                 {"mrope_interleaved", true}}}};
        if (s.layerTypes.empty()) {
            text["full_attention_interval"] = 4;
        } else {
            text["layer_types"] = s.layerTypes;
        }
        if (s.experts == 0) {
            text["intermediate_size"] = s.intermediate;
        } else {
            text["num_experts"] = s.experts;
            text["num_experts_per_tok"] = s.perToken;
            text["moe_intermediate_size"] = s.expertIntermediate;
            text["shared_expert_intermediate_size"] = s.sharedIntermediate;
            text["norm_topk_prob"] = s.renormalise;
        }
        nlohmann::json config = {{"model_type", s.experts ? "qwen3_5_moe" : "qwen3_5"},
                                 {"text_config", text},
                                 {"vision_config", {{"depth", 1}, {"hidden_size", 16}}},
                                 {"tie_word_embeddings", s.tied}};
        if (s.quant) {
            nlohmann::json quantization = {{"group_size", s.quant->groupSize}, {"bits", s.quant->bits}};
            for (const auto& [module, spec] : overrides_) {
                quantization[module] = {{"group_size", spec.groupSize}, {"bits", spec.bits}};
            }
            config["quantization"] = quantization;
            config["quantization_config"] = quantization;
        }
        std::ofstream(folder / "config.json") << config.dump(2);
    }

    void floats(SafetensorsWriter& writer, const std::string& name, std::vector<std::size_t> shape, float low,
                float high, DType type) {
        std::size_t count = 1;
        for (const auto dim : shape) {
            count *= dim;
        }
        std::uniform_real_distribution<float> value(low, high);
        std::vector<float> data(count);
        for (auto& v : data) {
            v = roundTo(type, value(random_));
        }
        writer.addFloats(name, type, std::move(shape), data);
    }

    // Norm weights near one; the raw layout stores them zero-centred.
    void norm(SafetensorsWriter& writer, const std::string& name, std::size_t size) {
        const float centre = spec_.raw || spec_.centredNorms ? 0.0f : 1.0f;
        floats(writer, name, {size}, centre - 0.2f, centre + 0.2f, spec_.denseType);
    }

    void swiglu(SafetensorsWriter& writer, const std::string& module, std::vector<std::size_t> stack,
                std::size_t width, float in) {
        const auto shape = [&](std::size_t rows, std::size_t cols) {
            auto full = stack;
            full.push_back(rows);
            full.push_back(cols);
            return full;
        };
        matrix(writer, module + "gate_proj", shape(width, spec_.hidden), in);
        matrix(writer, module + "up_proj", shape(width, spec_.hidden), in);
        matrix(writer, module + "down_proj", shape(spec_.hidden, width), 1.0f / std::sqrt(float(width)));
    }

    // A (possibly stacked) weight matrix: the last two dims are rows x cols.
    void matrix(SafetensorsWriter& writer, const std::string& module, std::vector<std::size_t> shape,
                float range, std::optional<std::optional<TinyQuant>> override = std::nullopt) {
        const std::optional<TinyQuant> quant = override ? *override : spec_.quant;
        if (override && *override) {
            overrides_.emplace_back(module, **override);
        }
        const std::size_t cols = shape.back();
        std::size_t count = 1;
        for (const auto dim : shape) {
            count *= dim;
        }
        if (!quant) {
            floats(writer, module + ".weight", shape, -range, range, spec_.denseType);
            return;
        }
        const auto group = static_cast<std::size_t>(quant->groupSize);
        const std::uint32_t levels = (1u << quant->bits) - 1;
        std::uniform_int_distribution<std::uint32_t> code(0, levels);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::uint32_t> codes(spec_.wordCodes ? 0 : count);
        std::vector<float> scales(count / group);
        std::vector<float> biases(count / group);
        for (std::size_t g = 0; g < scales.size(); ++g) {
            scales[g] =
                roundTo(spec_.scaleType, (0.5f + unit(random_)) * 2.0f * range / static_cast<float>(levels));
            biases[g] = roundTo(spec_.scaleType, -range * (0.75f + 0.5f * unit(random_)));
        }
        std::vector<std::uint32_t> words;
        if (spec_.wordCodes) {
            // Every bit pattern of a word is a row of valid codes at any width.
            words.resize(count / 32 * static_cast<std::size_t>(quant->bits));
            for (auto& word : words) {
                word = static_cast<std::uint32_t>(random_());
            }
        } else {
            for (auto& c : codes) {
                c = code(random_);
            }
            words = packBits(codes, count / cols, cols, quant->bits);
        }
        auto packedShape = shape;
        packedShape.back() = cols * static_cast<std::size_t>(quant->bits) / 32;
        auto groupShape = shape;
        groupShape.back() = cols / group;
        writer.addU32(module + ".weight", packedShape, words);
        writer.addFloats(module + ".scales", spec_.scaleType, groupShape, scales);
        writer.addFloats(module + ".biases", spec_.scaleType, groupShape, biases);
    }

    TinyHybridSpec spec_;
    std::mt19937 random_;
    std::vector<std::pair<std::string, TinyQuant>> overrides_;
};

} // namespace kelvor::toolkit::testing
