#pragma once

#include "toolkit/ToolkitError.h"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The files of a model folder come from a download: every one is read with a
// limit on its size, well above what real models ship and low enough that
// reading and parsing a file at the limit stays cheap.
namespace kelvor::toolkit {

// tokenizer.json: 11.4 MB for Qwen3's 151,669 tokens, the largest vocabulary
// the registry's models have.
inline constexpr std::uintmax_t maxTokenizerFileBytes = std::uintmax_t{256} << 20;
// Every other JSON file: config.json, generation_config.json,
// tokenizer_config.json and preprocessor_config.json hold a kilobyte or two of
// settings, a chat template (Qwen3's tokenizer_config.json is 9.7 KB) and
// MLX's quantisation entries, one per module quantised otherwise than the
// rest (tens of kilobytes at most); model.safetensors.index.json names each
// tensor's file in about 100 bytes, for a few thousand tensors in the largest
// registry model (its experts are stacked): a few hundred kilobytes. Parsing
// a file of this size takes a second or two and some 200 MiB at the worst
// (an array of empty objects).
inline constexpr std::uintmax_t maxModelJsonFileBytes = std::uintmax_t{4} << 20;

namespace detail {
// The file's text; nullopt with `problem` saying why when it is not a regular
// file, is larger than maxBytes or cannot be read.
std::optional<std::string> readModelFileText(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                             std::string& problem);
} // namespace detail

// The whole file, when it is a regular file of at most maxBytes: its size is
// checked before anything is read, and no more than maxBytes are kept should
// it grow meanwhile. Throws Failure (constructed from a text saying why)
// otherwise.
template <typename Failure = ToolkitError>
std::string readModelFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    std::string problem;
    std::optional<std::string> text = detail::readModelFileText(path, maxBytes, problem);
    if (!text) {
        throw Failure(problem);
    }
    return std::move(*text);
}

// The JSON object a file of a model folder holds, read as readModelFile reads
// it and nested no deeper than maxJsonDepth. Throws ToolkitError.
nlohmann::json readModelJson(const std::filesystem::path& path, std::uintmax_t maxBytes);

} // namespace kelvor::toolkit
