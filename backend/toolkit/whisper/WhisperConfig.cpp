#include "toolkit/whisper/WhisperConfig.h"

#include "toolkit/ModelFiles.h"
#include "toolkit/ToolkitError.h"

namespace kelvor::toolkit::whisper {

namespace {

std::size_t count(const nlohmann::json& config, const char* key, std::size_t limit) {
    const auto it = config.find(key);
    if (it == config.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0 ||
        it->get<std::int64_t>() > static_cast<std::int64_t>(limit)) {
        throw ToolkitError(std::string("whisper config.json lacks a valid ") + key);
    }
    return it->get<std::size_t>();
}

} // namespace

WhisperConfig WhisperConfig::fromJson(const nlohmann::json& config) {
    if (!config.is_object()) {
        throw ToolkitError("whisper config.json is not a JSON object");
    }
    WhisperConfig c;
    c.melCount = count(config, "n_mels", 512);
    // Every Whisper model encodes 30 s windows, 1500 positions, and the pipeline takes no other.
    // Nothing in the weights bounds it (the positions are computed), and the model builds a table
    // of this many positions.
    c.audioContext = count(config, "n_audio_ctx", 1500);
    c.audioState = count(config, "n_audio_state", 1u << 14);
    c.audioHeads = count(config, "n_audio_head", 256);
    c.audioLayers = count(config, "n_audio_layer", 256);
    c.vocabularySize = count(config, "n_vocab", 1u << 20);
    c.textContext = count(config, "n_text_ctx", 1u << 16);
    c.textState = count(config, "n_text_state", 1u << 14);
    c.textHeads = count(config, "n_text_head", 256);
    c.textLayers = count(config, "n_text_layer", 256);
    if (c.audioState % c.audioHeads != 0 || c.textState % c.textHeads != 0) {
        throw ToolkitError("whisper config.json gives a width that its heads do not divide");
    }
    if (c.audioState != c.textState) {
        throw ToolkitError("whisper config.json gives different encoder and decoder widths");
    }
    if (const auto q = config.find("quantization"); q != config.end() && !q->is_null()) {
        // The language-model reader knows MLX's quantization entries; it needs a few shape fields.
        const nlohmann::json shim = {{"model_type", "whisper"}, {"hidden_size", c.textState},
                                     {"num_hidden_layers", 1},  {"num_attention_heads", c.textHeads},
                                     {"intermediate_size", 1},  {"vocab_size", c.vocabularySize},
                                     {"quantization", *q}};
        c.quantization = ModelConfig::fromJson(shim).quantization;
    }
    return c;
}

WhisperConfig WhisperConfig::loadFolder(const std::filesystem::path& folder) {
    return fromJson(readModelJson(folder / "config.json", maxModelJsonFileBytes));
}

nlohmann::json WhisperConfig::toJson() const {
    nlohmann::json json = {{"n_mels", melCount},           {"n_audio_ctx", audioContext},
                           {"n_audio_state", audioState},  {"n_audio_head", audioHeads},
                           {"n_audio_layer", audioLayers}, {"n_vocab", vocabularySize},
                           {"n_text_ctx", textContext},    {"n_text_state", textState},
                           {"n_text_head", textHeads},     {"n_text_layer", textLayers}};
    if (quantization.defaults) {
        json["quantization"] = {{"group_size", quantization.defaults->groupSize},
                                {"bits", quantization.defaults->bits}};
    }
    return json;
}

} // namespace kelvor::toolkit::whisper
