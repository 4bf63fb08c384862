#pragma once

#include "toolkit/ModelConfig.h"

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace kelvor::toolkit::whisper {

// The shape of a Whisper model as its MLX config.json gives it, and how its linears are quantised.
struct WhisperConfig {
    std::size_t melCount = 80;      // n_mels
    std::size_t audioContext = 0;   // n_audio_ctx: encoder positions (1500 for 30 s)
    std::size_t audioState = 0;     // n_audio_state
    std::size_t audioHeads = 0;     // n_audio_head
    std::size_t audioLayers = 0;    // n_audio_layer
    std::size_t vocabularySize = 0; // n_vocab
    std::size_t textContext = 0;    // n_text_ctx: decoder positions (448)
    std::size_t textState = 0;      // n_text_state
    std::size_t textHeads = 0;      // n_text_head
    std::size_t textLayers = 0;     // n_text_layer
    QuantizationConfig quantization;

    // Throws ToolkitError for a missing or implausible field.
    static WhisperConfig fromJson(const nlohmann::json& config);
    static WhisperConfig loadFolder(const std::filesystem::path& folder);
    [[nodiscard]] nlohmann::json toJson() const;
};

} // namespace kelvor::toolkit::whisper
