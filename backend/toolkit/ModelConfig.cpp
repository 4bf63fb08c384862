#include "toolkit/ModelConfig.h"

#include "toolkit/ToolkitError.h"
#include "util/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

namespace kelvor::toolkit {

namespace {

nlohmann::json readJsonFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw ToolkitError("cannot read '" + path.string() + "'");
    }
    auto value = readJson(std::string(std::istreambuf_iterator<char>(in), {}), JsonFragments::allowed)
                     .value_or(nlohmann::json(nlohmann::json::value_t::discarded));
    if (value.is_discarded() || !value.is_object()) {
        throw ToolkitError("'" + path.filename().string() + "' is not a JSON object");
    }
    return value;
}

std::size_t requireCount(const nlohmann::json& config, const char* key, std::size_t limit) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer()) {
        throw ToolkitError(std::string("config.json lacks a positive integer '") + key + "'");
    }
    const auto value = it->get<std::int64_t>();
    if (value <= 0 || static_cast<std::uint64_t>(value) > limit) {
        throw ToolkitError(std::string("config.json has an out-of-range '") + key + "'");
    }
    return static_cast<std::size_t>(value);
}

// A number that must be finite as a float when present; null counts as absent.
std::optional<float> optionalFloat(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number()) {
        throw ToolkitError(std::string("'") + key + "' is not a number");
    }
    const auto value = it->get<double>();
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        throw ToolkitError(std::string("'") + key + "' is not a finite number");
    }
    return static_cast<float>(value);
}

// An integer within [low, high] when present; null counts as absent.
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const char* key, std::int64_t low,
                                            std::int64_t high) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_number_integer()) {
        throw ToolkitError(std::string("'") + key + "' is not an integer");
    }
    // An unsigned value beyond int64 reads as negative here and fails the range check.
    const bool tooLarge =
        it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto value = it->get<std::int64_t>();
    if (tooLarge || value < low || value > high) {
        throw ToolkitError(std::string("'") + key + "' is out of range");
    }
    return value;
}

void appendTokenIds(const nlohmann::json& object, std::vector<std::int32_t>& ids) {
    const auto it = object.find("eos_token_id");
    if (it == object.end()) {
        return;
    }
    const auto add = [&ids](const nlohmann::json& value) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
            value.get<std::int64_t>() > INT32_MAX ||
            (value.is_number_unsigned() && value.get<std::uint64_t>() > INT32_MAX)) {
            throw ToolkitError("eos_token_id holds a value that is not a token id");
        }
        const auto id = static_cast<std::int32_t>(value.get<std::int64_t>());
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        }
    };
    if (it->is_array()) {
        for (const auto& value : *it) {
            add(value);
        }
    } else if (!it->is_null()) {
        add(*it);
    }
}

QuantSpec readSpec(const nlohmann::json& object, const std::string& where) {
    const auto bits = object.find("bits");
    const auto group = object.find("group_size");
    if (bits == object.end() || !bits->is_number_integer() || group == object.end() ||
        !group->is_number_integer()) {
        throw ToolkitError("quantization entry '" + where + "' lacks integer bits and group_size");
    }
    if (const auto mode = object.find("mode"); mode != object.end() && *mode != "affine") {
        throw ToolkitError("quantization mode of '" + where + "' is not affine");
    }
    // Read wide so a huge value cannot wrap into a valid one.
    const auto bitCount = optionalInteger(object, "bits", 0, 64).value_or(0);
    const auto groupSize = optionalInteger(object, "group_size", 0, 1 << 16).value_or(0);
    QuantSpec spec{static_cast<int>(bitCount), static_cast<int>(groupSize)};
    validateQuantSpec(spec);
    return spec;
}

// A special token in tokenizer_config.json is either text or an object with a "content" field.
std::optional<std::string> specialToken(const nlohmann::json& tokenizer, const char* key) {
    const auto it = tokenizer.find(key);
    if (it == tokenizer.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_object() && it->contains("content") && (*it)["content"].is_string()) {
        return (*it)["content"].get<std::string>();
    }
    return std::nullopt;
}

} // namespace

ModelConfig ModelConfig::fromJson(const nlohmann::json& config, const nlohmann::json* generationConfig,
                                  const nlohmann::json* tokenizerConfig) {
    if (!config.is_object()) {
        throw ToolkitError("config.json is not a JSON object");
    }
    ModelConfig result;
    const auto type = config.find("model_type");
    if (type == config.end() || !type->is_string()) {
        throw ToolkitError("config.json lacks model_type");
    }
    result.modelType = type->get<std::string>();
    constexpr std::size_t kDimLimit = 1u << 20;
    result.hiddenSize = requireCount(config, "hidden_size", kDimLimit);
    result.layerCount = requireCount(config, "num_hidden_layers", 4096);
    result.headCount = requireCount(config, "num_attention_heads", 4096);
    result.kvHeadCount = config.contains("num_key_value_heads")
                             ? requireCount(config, "num_key_value_heads", 4096)
                             : result.headCount;
    result.headDim = config.contains("head_dim") && !config["head_dim"].is_null()
                         ? requireCount(config, "head_dim", 4096)
                         : result.hiddenSize / result.headCount;
    if (result.headDim == 0) {
        throw ToolkitError("config.json gives a head dimension of 0");
    }
    result.intermediateSize = requireCount(config, "intermediate_size", kDimLimit);
    result.vocabSize = requireCount(config, "vocab_size", 1u << 24);
    result.maxPositionEmbeddings = config.contains("max_position_embeddings")
                                       ? requireCount(config, "max_position_embeddings", 1u << 24)
                                       : 32768;
    if (result.headCount % result.kvHeadCount != 0) {
        throw ToolkitError("num_attention_heads is not a multiple of num_key_value_heads");
    }
    if (result.headDim % 2 != 0) {
        throw ToolkitError("head_dim must be even for rotary embedding");
    }
    result.rmsNormEps = optionalFloat(config, "rms_norm_eps").value_or(1e-6f);
    result.ropeTheta = optionalFloat(config, "rope_theta").value_or(1000000.0f);
    if (!(result.rmsNormEps > 0.0f) || !(result.ropeTheta > 1.0f)) {
        throw ToolkitError("config.json has an invalid rms_norm_eps or rope_theta");
    }
    if (const auto scaling = config.find("rope_scaling"); scaling != config.end() && !scaling->is_null()) {
        if (!scaling->is_object()) {
            throw ToolkitError("rope_scaling in config.json is not an object");
        }
        const auto named = [&](const char* key) {
            const auto it = scaling->find(key);
            if (it == scaling->end() || it->is_null()) {
                return std::string();
            }
            if (!it->is_string()) {
                throw ToolkitError(std::string("rope_scaling '") + key + "' is not text");
            }
            return it->get<std::string>();
        };
        const auto kind = scaling->contains("rope_type") ? named("rope_type") : named("type");
        if (kind != "default") {
            throw ToolkitError("rope_scaling '" + kind + "' is not supported");
        }
    }
    if (const auto tie = config.find("tie_word_embeddings"); tie != config.end() && !tie->is_null()) {
        if (!tie->is_boolean()) {
            throw ToolkitError("tie_word_embeddings in config.json is not a boolean");
        }
        result.tieWordEmbeddings = tie->get<bool>();
    }
    const auto quantization = config.find("quantization");
    if (quantization != config.end() && !quantization->is_null()) {
        if (!quantization->is_object()) {
            throw ToolkitError("quantization in config.json is not an object");
        }
        result.quantization.defaults = readSpec(*quantization, "quantization");
        for (const auto& [key, value] : quantization->items()) {
            if (value.is_boolean()) {
                result.quantization.overrides[key] =
                    value.get<bool>() ? result.quantization.defaults : std::optional<QuantSpec>();
            } else if (value.is_object()) {
                result.quantization.overrides[key] = readSpec(value, key);
            }
        }
    }
    appendTokenIds(config, result.eosTokenIds);
    if (const auto bos = optionalInteger(config, "bos_token_id", 0, INT32_MAX)) {
        result.bosTokenId = static_cast<std::int32_t>(*bos);
    }
    if (generationConfig != nullptr && generationConfig->is_object()) {
        appendTokenIds(*generationConfig, result.eosTokenIds);
        result.generation.temperature = optionalFloat(*generationConfig, "temperature");
        result.generation.topP = optionalFloat(*generationConfig, "top_p");
        if (const auto topK = optionalInteger(*generationConfig, "top_k", 0, INT32_MAX)) {
            result.generation.topK = static_cast<int>(*topK);
        }
    }
    if (tokenizerConfig != nullptr && tokenizerConfig->is_object()) {
        result.eosToken = specialToken(*tokenizerConfig, "eos_token");
        result.bosToken = specialToken(*tokenizerConfig, "bos_token");
        result.padToken = specialToken(*tokenizerConfig, "pad_token");
        if (const auto tpl = tokenizerConfig->find("chat_template");
            tpl != tokenizerConfig->end() && tpl->is_string()) {
            result.chatTemplate = tpl->get<std::string>();
        }
    }
    return result;
}

ModelConfig ModelConfig::loadFolder(const std::filesystem::path& folder) {
    const auto config = readJsonFile(folder / "config.json");
    std::optional<nlohmann::json> generation;
    std::optional<nlohmann::json> tokenizer;
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / "generation_config.json", error)) {
        generation = readJsonFile(folder / "generation_config.json");
    }
    if (std::filesystem::is_regular_file(folder / "tokenizer_config.json", error)) {
        tokenizer = readJsonFile(folder / "tokenizer_config.json");
    }
    return fromJson(config, generation ? &*generation : nullptr, tokenizer ? &*tokenizer : nullptr);
}

} // namespace kelvor::toolkit
