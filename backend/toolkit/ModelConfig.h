#pragma once

#include "toolkit/Quantization.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// How the weights of a folder are quantised: a default and per-module exceptions.
struct QuantizationConfig {
    std::optional<QuantSpec> defaults;
    // Module path -> its own spec, or nothing for a module kept unquantised.
    std::map<std::string, std::optional<QuantSpec>> overrides;
};

// Sampling defaults a model folder ships in generation_config.json.
struct GenerationDefaults {
    std::optional<float> temperature;
    std::optional<float> topP;
    std::optional<int> topK;
};

// The parts of a model folder's config.json, generation_config.json and tokenizer_config.json the engine
// uses.
struct ModelConfig {
    std::string modelType;
    std::size_t hiddenSize = 0;
    std::size_t layerCount = 0;
    std::size_t headCount = 0;
    std::size_t kvHeadCount = 0;
    std::size_t headDim = 0;
    std::size_t intermediateSize = 0;
    std::size_t vocabSize = 0;
    std::size_t maxPositionEmbeddings = 0;
    float rmsNormEps = 1e-6f;
    float ropeTheta = 1000000.0f;
    // Share of each attention head's dimensions that rotary embedding turns (the rest pass unchanged).
    float partialRotaryFactor = 1.0f;
    bool tieWordEmbeddings = false;
    // Kind of each layer ("full_attention", "linear_attention") for hybrid models; empty otherwise.
    std::vector<std::string> layerTypes;
    // The object holding the text model's dimensions: config.json's "text_config" when it has one
    // (multimodal checkpoints), else config.json itself. Architectures read their own keys from it.
    nlohmann::json text;
    QuantizationConfig quantization;
    // Stop tokens: eos_token_id of config.json and generation_config.json, merged.
    std::vector<std::int32_t> eosTokenIds;
    std::optional<std::int32_t> bosTokenId;
    GenerationDefaults generation;
    // Special-token texts from tokenizer_config.json, resolved to ids by the tokenizer.
    std::optional<std::string> eosToken;
    std::optional<std::string> bosToken;
    std::optional<std::string> padToken;
    std::optional<std::string> chatTemplate;

    // Reads config.json and, when present, generation_config.json and tokenizer_config.json.
    static ModelConfig loadFolder(const std::filesystem::path& folder);
    static ModelConfig fromJson(const nlohmann::json& config,
                                const nlohmann::json* generationConfig = nullptr,
                                const nlohmann::json* tokenizerConfig = nullptr);
};

} // namespace kelvor::toolkit
