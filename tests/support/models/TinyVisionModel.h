#pragma once

// Builds tiny Qwen3-VL model folders in MLX layout with the real tensor names: a tiny Qwen3 text
// model under "language_model.model." and a tiny vision tower under "vision_tower.", for the vision
// tests and the NumPy reference (qwen3vl_reference.py).

#include "support/models/TinyModel.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kelvor::toolkit::testing {

struct TinyVisionSpec {
    std::size_t depth = 3;
    std::size_t hidden = 32;
    std::size_t heads = 2;
    std::size_t intermediate = 64;
    std::size_t patch = 4;
    std::size_t positionSide = 4;
    std::vector<std::size_t> deepstack = {0, 2};
    // The tower's linear layers quantised with the text model's default (else dense bf16).
    bool quantized = false;
    std::int32_t visionStart = 75;
    std::int32_t visionEnd = 76;
    std::int32_t imagePad = 77;
    std::int64_t minPixels = 64;
    std::int64_t maxPixels = 4096;
    std::uint32_t seed = 11;
    // Tensors whose values are given instead of drawn (e.g. a hand-made convolution).
    std::map<std::string, std::vector<float>> handMade;
};

inline TinyModelSpec tinyVisionTextSpec() {
    TinyModelSpec text;
    text.textPrefix = "language_model.model.";
    text.vocab = 80;
    text.hidden = 64;
    text.layers = 2;
    text.eos = 3;
    return text;
}

class TinyVisionBuilder {
public:
    TinyVisionBuilder(TinyModelSpec text, TinyVisionSpec vision)
        : text_(std::move(text)), vision_(std::move(vision)), random_(vision_.seed) {}

    void write(const std::filesystem::path& folder) {
        TinyModelBuilder(text_).write(folder);
        SafetensorsWriter writer;
        const std::size_t h = vision_.hidden;
        const std::size_t wide = h * 4;
        const std::string v = "vision_tower.";
        dense(writer, v + "patch_embed.proj.weight", {h, 2, vision_.patch, vision_.patch, 3},
              1.0f / std::sqrt(float(6 * vision_.patch * vision_.patch)));
        dense(writer, v + "patch_embed.proj.bias", {h}, 0.1f);
        dense(writer, v + "pos_embed.weight", {vision_.positionSide * vision_.positionSide, h}, 0.5f);
        for (std::size_t b = 0; b < vision_.depth; ++b) {
            const std::string base = v + "blocks." + std::to_string(b) + ".";
            norm(writer, base + "norm1", h);
            norm(writer, base + "norm2", h);
            linear(writer, base + "attn.qkv", 3 * h, h);
            linear(writer, base + "attn.proj", h, h);
            linear(writer, base + "mlp.linear_fc1", vision_.intermediate, h);
            linear(writer, base + "mlp.linear_fc2", h, vision_.intermediate);
        }
        const auto merger = [&](const std::string& module, std::size_t normWidth) {
            norm(writer, module + ".norm", normWidth);
            linear(writer, module + ".linear_fc1", wide, wide);
            linear(writer, module + ".linear_fc2", text_.hidden, wide);
        };
        merger(v + "merger", h);
        for (std::size_t j = 0; j < vision_.deepstack.size(); ++j) {
            merger(v + "deepstack_merger_list." + std::to_string(j), wide);
        }
        writer.write(folder / "vision.safetensors");

        nlohmann::json text;
        std::ifstream(folder / "config.json") >> text;
        text["model_type"] = "qwen3_vl_text";
        text["rope_theta"] = 5000000.0;
        text["rope_scaling"] = {
            {"rope_type", "default"}, {"mrope_interleaved", true}, {"mrope_section", {4, 2, 2}}};
        nlohmann::json config = {{"model_type", "qwen3_vl"},
                                 {"text_config", text},
                                 {"vision_config",
                                  {{"depth", vision_.depth},
                                   {"hidden_size", h},
                                   {"hidden_act", "gelu_pytorch_tanh"},
                                   {"intermediate_size", vision_.intermediate},
                                   {"num_heads", vision_.heads},
                                   {"in_channels", 3},
                                   {"patch_size", vision_.patch},
                                   {"spatial_merge_size", 2},
                                   {"temporal_patch_size", 2},
                                   {"out_hidden_size", text_.hidden},
                                   {"num_position_embeddings", vision_.positionSide * vision_.positionSide},
                                   {"deepstack_visual_indexes", vision_.deepstack}}},
                                 {"image_token_id", vision_.imagePad},
                                 {"vision_start_token_id", vision_.visionStart},
                                 {"vision_end_token_id", vision_.visionEnd},
                                 {"tie_word_embeddings", text_.tied},
                                 {"eos_token_id", text_.eos}};
        if (text.contains("quantization")) {
            config["quantization"] = text["quantization"];
        }
        std::ofstream(folder / "config.json") << config.dump(2);
        std::ofstream(folder / "preprocessor_config.json") << nlohmann::json{
            {"patch_size", vision_.patch},
            {"merge_size", 2},
            {"temporal_patch_size", 2},
            {"size", {{"shortest_edge", vision_.minPixels}, {"longest_edge", vision_.maxPixels}}},
            {"image_mean", {0.5, 0.5, 0.5}},
            {"image_std", {0.5, 0.5, 0.5}}}.dump();
    }

private:
    std::vector<float> values(const std::string& name, std::size_t count, float low, float high) {
        if (const auto it = vision_.handMade.find(name); it != vision_.handMade.end()) {
            return it->second;
        }
        std::uniform_real_distribution<float> draw(low, high);
        std::vector<float> out(count);
        for (auto& value : out) {
            value = roundTo(DType::BF16, draw(random_));
        }
        return out;
    }

    void dense(SafetensorsWriter& writer, const std::string& name, std::vector<std::size_t> shape,
               float range) {
        std::size_t count = 1;
        for (const auto dim : shape) {
            count *= dim;
        }
        writer.addFloats(name, DType::BF16, std::move(shape), values(name, count, -range, range));
    }

    void norm(SafetensorsWriter& writer, const std::string& module, std::size_t width) {
        writer.addFloats(module + ".weight", DType::BF16, {width},
                         values(module + ".weight", width, 0.8f, 1.2f));
        writer.addFloats(module + ".bias", DType::BF16, {width},
                         values(module + ".bias", width, -0.1f, 0.1f));
    }

    void linear(SafetensorsWriter& writer, const std::string& module, std::size_t rows, std::size_t cols) {
        const float range = 1.0f / std::sqrt(static_cast<float>(cols));
        dense(writer, module + ".bias", {rows}, 0.1f);
        if (!vision_.quantized || !text_.quant) {
            dense(writer, module + ".weight", {rows, cols}, range);
            return;
        }
        const int bits = text_.quant->bits;
        const auto group = static_cast<std::size_t>(text_.quant->groupSize);
        const std::uint32_t levels = (1u << bits) - 1;
        std::uniform_int_distribution<std::uint32_t> code(0, levels);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::uint32_t> codes(rows * cols);
        std::vector<float> scales(rows * cols / group);
        std::vector<float> biases(rows * cols / group);
        for (std::size_t g = 0; g < scales.size(); ++g) {
            scales[g] =
                roundTo(DType::BF16, (0.5f + unit(random_)) * 2.0f * range / static_cast<float>(levels));
            biases[g] = roundTo(DType::BF16, -range * (0.75f + 0.5f * unit(random_)));
        }
        for (auto& c : codes) {
            c = code(random_);
        }
        writer.addU32(module + ".weight", {rows, cols * static_cast<std::size_t>(bits) / 32},
                      packBits(codes, rows, cols, bits));
        writer.addFloats(module + ".scales", DType::BF16, {rows, cols / group}, scales);
        writer.addFloats(module + ".biases", DType::BF16, {rows, cols / group}, biases);
    }

    TinyModelSpec text_;
    TinyVisionSpec vision_;
    std::mt19937 random_;
};

} // namespace kelvor::toolkit::testing
