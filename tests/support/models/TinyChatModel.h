#pragma once

// Tiny generated chat, embedding and vision models in a models folder: a
// byte-level tokenizer (one token per byte, no merges) with the ChatML control
// tokens, over a tiny random Qwen3, Qwen3.5 or Qwen3-VL model.

#include "support/models/TinyHybridModel.h"
#include "support/models/TinyModel.h"
#include "support/models/TinyVisionModel.h"
#include "toolkit/tokenizer/ByteLevelAlphabet.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvor::testing {

inline constexpr std::int32_t endOfTextID = 256;
inline constexpr std::int32_t imStartID = 257;
inline constexpr std::int32_t imEndID = 258;
inline constexpr std::int32_t thinkID = 259;
inline constexpr std::int32_t thinkEndID = 260;
inline constexpr std::int32_t toolCallID = 261;
inline constexpr std::int32_t toolCallEndID = 262;
inline constexpr std::int32_t toolResponseID = 263;
inline constexpr std::int32_t toolResponseEndID = 264;

inline constexpr std::int32_t visionStartID = 265;
inline constexpr std::int32_t visionEndID = 266;
inline constexpr std::int32_t imagePadID = 267;

// With `vision`, the image markers follow the ChatML tokens.
inline nlohmann::json tinyChatTokenizer(bool vision = false) {
    using nlohmann::json;
    json vocab = json::object();
    for (int b = 0; b < 256; ++b) {
        vocab[toolkit::ByteLevelAlphabet::instance().encode(std::string(1, static_cast<char>(b)))] = b;
    }
    std::vector<std::pair<std::string, bool>> added = {
        {"<|endoftext|>", true}, {"<|im_start|>", true},     {"<|im_end|>", true},
        {"<think>", false},      {"</think>", false},        {"<tool_call>", false},
        {"</tool_call>", false}, {"<tool_response>", false}, {"</tool_response>", false}};
    if (vision) {
        added.insert(added.end(),
                     {{"<|vision_start|>", true}, {"<|vision_end|>", true}, {"<|image_pad|>", true}});
    }
    json addedTokens = json::array();
    for (std::size_t i = 0; i < added.size(); ++i) {
        addedTokens.push_back({{"id", 256 + static_cast<int>(i)},
                               {"content", added[i].first},
                               {"single_word", false},
                               {"lstrip", false},
                               {"rstrip", false},
                               {"normalized", false},
                               {"special", added[i].second}});
    }
    return json{
        {"version", "1.0"},
        {"added_tokens", addedTokens},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", true}}},
        {"post_processor", nullptr},
        {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"vocab", vocab},
          {"merges", json::array()}}}};
}

// The tokenizer files of a tiny chat model folder.
inline void writeTinyChatTokenizer(const std::filesystem::path& folder, bool vision = false) {
    std::ofstream(folder / "tokenizer.json") << tinyChatTokenizer(vision).dump();
    std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{{"eos_token", "<|im_end|>"}}.dump();
}

// Writes a tiny model folder; `seed` varies the weights.
inline void writeTinyChatModel(const std::filesystem::path& folder, std::uint32_t seed = 7,
                               bool embedding = false) {
    toolkit::testing::TinyModelSpec spec;
    spec.vocab = 272;
    spec.seed = seed;
    spec.eos = nlohmann::json::array({imEndID, endOfTextID});
    if (embedding) {
        spec.modelPrefix = false;
        spec.outputHead = false;
    }
    toolkit::testing::TinyModelBuilder(spec).write(folder);
    writeTinyChatTokenizer(folder);
}

// Writes a tiny embedding model whose vectors are `width` wide (one layer, so a wide one stays small).
inline void writeTinyEmbeddingModel(const std::filesystem::path& folder, std::size_t width) {
    toolkit::testing::TinyModelSpec spec;
    spec.vocab = 272;
    spec.hidden = width;
    spec.layers = 1;
    spec.eos = nlohmann::json::array({imEndID, endOfTextID});
    spec.modelPrefix = false;
    spec.outputHead = false;
    toolkit::testing::TinyModelBuilder(spec).write(folder);
    writeTinyChatTokenizer(folder);
}

// Writes a tiny Qwen3.5-shaped chat model folder (three linear-attention layers, then one full) with
// room for a real system prompt, which one token per byte makes long.
inline void writeTinyHybridChatModel(const std::filesystem::path& folder, std::uint32_t seed = 11) {
    toolkit::testing::TinyHybridSpec spec;
    spec.vocab = 272;
    spec.seed = seed;
    spec.maxPositions = 32768;
    spec.eos = nlohmann::json::array({imEndID, endOfTextID});
    toolkit::testing::TinyHybridBuilder(spec).write(folder);
    writeTinyChatTokenizer(folder);
}

// Writes a tiny Qwen3-VL model folder with the tokenizer's image markers. With `lettersOnly`, its
// token table (tied to the output) holds opposite rows for "a" and "b" and zeros elsewhere, so every
// greedy step writes one of the two letters: answers are visible text whatever the image.
inline void writeTinyVisionModel(const std::filesystem::path& folder, bool lettersOnly = false) {
    auto text = toolkit::testing::tinyVisionTextSpec();
    text.vocab = 272;
    text.eos = nlohmann::json::array({imEndID, endOfTextID});
    if (lettersOnly) {
        text.overrides["model.embed_tokens"] = std::nullopt;
        std::vector<float> table(text.vocab * text.hidden, 0.0f);
        for (std::size_t i = 0; i < text.hidden; ++i) {
            table['a' * text.hidden + i] = 0.5f;
            table['b' * text.hidden + i] = -0.5f;
        }
        text.handMade["model.embed_tokens"] = std::move(table);
    }
    toolkit::testing::TinyVisionSpec vision;
    vision.visionStart = visionStartID;
    vision.visionEnd = visionEndID;
    vision.imagePad = imagePadID;
    toolkit::testing::TinyVisionBuilder(text, vision).write(folder);
    writeTinyChatTokenizer(folder, true);
}

// Sets max_position_embeddings of a written model.
inline void setPositionLimit(const std::filesystem::path& folder, std::size_t limit) {
    nlohmann::json config;
    std::ifstream(folder / "config.json") >> config;
    config["max_position_embeddings"] = limit;
    std::ofstream(folder / "config.json") << config.dump();
}

} // namespace kelvor::testing
