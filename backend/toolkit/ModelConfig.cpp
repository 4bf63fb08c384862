#include "toolkit/ModelConfig.h"

#include "toolkit/ModelFiles.h"
#include "toolkit/ToolkitError.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvor::toolkit {

namespace {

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
    // Multimodal checkpoints nest the text model's dimensions; the quantisation stays at the top.
    const auto nested = config.find("text_config");
    const nlohmann::json& text = nested != config.end() && nested->is_object() ? *nested : config;
    result.text = text;
    constexpr std::size_t kDimLimit = 1u << 20;
    result.hiddenSize = requireCount(text, "hidden_size", kDimLimit);
    result.layerCount = requireCount(text, "num_hidden_layers", 4096);
    result.headCount = requireCount(text, "num_attention_heads", 4096);
    result.kvHeadCount = text.contains("num_key_value_heads")
                             ? requireCount(text, "num_key_value_heads", 4096)
                             : result.headCount;
    result.headDim = text.contains("head_dim") && !text["head_dim"].is_null()
                         ? requireCount(text, "head_dim", 4096)
                         : result.hiddenSize / result.headCount;
    if (result.headDim == 0) {
        throw ToolkitError("config.json gives a head dimension of 0");
    }
    // Mixture-of-experts models may have no dense MLP width.
    const bool experts = text.contains("num_experts") && text["num_experts"].is_number_integer() &&
                         text["num_experts"].get<std::int64_t>() > 0;
    result.intermediateSize = !experts || text.contains("intermediate_size")
                                  ? requireCount(text, "intermediate_size", kDimLimit)
                                  : 0;
    result.vocabSize = requireCount(text, "vocab_size", 1u << 24);
    result.maxPositionEmbeddings = text.contains("max_position_embeddings")
                                       ? requireCount(text, "max_position_embeddings", 1u << 24)
                                       : 32768;
    if (result.headCount % result.kvHeadCount != 0) {
        throw ToolkitError("num_attention_heads is not a multiple of num_key_value_heads");
    }
    if (result.headDim % 2 != 0) {
        throw ToolkitError("head_dim must be even for rotary embedding");
    }
    result.rmsNormEps = optionalFloat(text, "rms_norm_eps").value_or(1e-6f);
    // Newer configs gather the rotary settings in rope_parameters.
    const auto parameters = text.find("rope_parameters");
    const bool hasParameters = parameters != text.end() && parameters->is_object();
    result.ropeTheta =
        optionalFloat(text, "rope_theta")
            .value_or(hasParameters ? optionalFloat(*parameters, "rope_theta").value_or(1000000.0f)
                                    : 1000000.0f);
    result.partialRotaryFactor =
        optionalFloat(text, "partial_rotary_factor")
            .value_or(hasParameters ? optionalFloat(*parameters, "partial_rotary_factor").value_or(1.0f)
                                    : 1.0f);
    if (!(result.rmsNormEps > 0.0f) || !(result.ropeTheta > 1.0f)) {
        throw ToolkitError("config.json has an invalid rms_norm_eps or rope_theta");
    }
    const auto rotated = static_cast<float>(result.headDim) * result.partialRotaryFactor;
    if (!(result.partialRotaryFactor > 0.0f) || result.partialRotaryFactor > 1.0f ||
        static_cast<std::size_t>(rotated) % 2 != 0 || rotated != std::floor(rotated)) {
        throw ToolkitError("config.json has a partial_rotary_factor that does not give an even rotary width");
    }
    for (const auto* scaling : {text.contains("rope_scaling") ? &text["rope_scaling"] : nullptr,
                                hasParameters ? &*parameters : nullptr}) {
        if (scaling == nullptr || scaling->is_null()) {
            continue;
        }
        if (!scaling->is_object()) {
            throw ToolkitError("rope_scaling in config.json is not an object");
        }
        const auto named = [&](const char* key) {
            const auto it = scaling->find(key);
            if (it == scaling->end() || it->is_null()) {
                return std::string("default");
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
    for (const auto* source : {&text, &config}) {
        if (const auto tie = source->find("tie_word_embeddings"); tie != source->end() && !tie->is_null()) {
            if (!tie->is_boolean()) {
                throw ToolkitError("tie_word_embeddings in config.json is not a boolean");
            }
            result.tieWordEmbeddings = tie->get<bool>();
            break;
        }
    }
    if (const auto types = text.find("layer_types"); types != text.end() && !types->is_null()) {
        if (!types->is_array() || types->size() != result.layerCount) {
            throw ToolkitError("layer_types does not name one kind per layer");
        }
        for (const auto& kind : *types) {
            if (!kind.is_string()) {
                throw ToolkitError("layer_types holds a value that is not text");
            }
            result.layerTypes.push_back(kind.get<std::string>());
        }
    } else if (const auto interval = text.find("full_attention_interval"); interval != text.end()) {
        const std::size_t every = requireCount(text, "full_attention_interval", 4096);
        for (std::size_t i = 0; i < result.layerCount; ++i) {
            result.layerTypes.emplace_back((i + 1) % every == 0 ? "full_attention" : "linear_attention");
        }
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
    if (&text != &config) {
        appendTokenIds(text, result.eosTokenIds);
    }
    for (const auto* source : {&config, &text}) {
        if (const auto bos = optionalInteger(*source, "bos_token_id", 0, INT32_MAX)) {
            result.bosTokenId = static_cast<std::int32_t>(*bos);
            break;
        }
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
    const auto config = readModelJson(folder / "config.json", maxModelJsonFileBytes);
    std::optional<nlohmann::json> generation;
    std::optional<nlohmann::json> tokenizer;
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / "generation_config.json", error)) {
        generation = readModelJson(folder / "generation_config.json", maxModelJsonFileBytes);
    }
    if (std::filesystem::is_regular_file(folder / "tokenizer_config.json", error)) {
        tokenizer = readModelJson(folder / "tokenizer_config.json", maxModelJsonFileBytes);
    }
    return fromJson(config, generation ? &*generation : nullptr, tokenizer ? &*tokenizer : nullptr);
}

} // namespace kelvor::toolkit
