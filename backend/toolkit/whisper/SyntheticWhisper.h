#pragma once

#include "toolkit/DType.h"
#include "toolkit/WeightStore.h"
#include "toolkit/whisper/WhisperConfig.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvor::toolkit::whisper {

// Random Whisper models for tests and benchmarks: every tensor the engine reads, in MLX names and
// layout, with F16 dense weights and, when the config quantises, MLX-quantised linears and token
// embedding (random codes, F16 scales and biases).
// A tiny model of the real audio shape (128 mel bins, 1500 encoder positions) with 2 + 2 layers
// of width 64 and two heads; 4-bit linears with groups of 32 when quantized.
[[nodiscard]] WhisperConfig tinyWhisperConfig(bool quantized);

using TensorSink = std::function<void(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                                      std::vector<std::byte> bytes)>;
void generateWhisperWeights(const WhisperConfig& config, std::uint32_t seed, const TensorSink& sink);
[[nodiscard]] WeightStore randomWhisperWeights(const WhisperConfig& config, std::uint32_t seed);

// A byte-level BPE tokenizer.json with Whisper's control tokens: `textTokens` ordinary tokens (the
// 256 bytes, a few merges, then fillers), end of text, start of transcript, the languages,
// translate, transcribe, start of LM, start of previous, no speech, no timestamps and the 1501
// timestamps. Its size is textTokens + languages + 1509.
[[nodiscard]] nlohmann::json syntheticWhisperTokenizer(std::size_t textTokens,
                                                       const std::vector<std::string>& languages);

// Writes config.json, weights.safetensors and tokenizer.json; the config's vocabulary size is set
// to the tokenizer's.
WhisperConfig writeSyntheticWhisperFolder(const std::filesystem::path& folder, WhisperConfig config,
                                          std::uint32_t seed, std::size_t textTokens,
                                          const std::vector<std::string>& languages);

} // namespace kelvor::toolkit::whisper
