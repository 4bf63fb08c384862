#include "models/ModelSpec.h"

#include <unordered_map>

namespace kelvor {

namespace {

struct Registry {
    std::vector<std::pair<std::string, ModelSpec>> pairs;
    std::unordered_map<std::string, ModelSpec> byKey;
};

ModelSpec spec(std::string role, std::string localName, std::string ollamaTag, std::string hubID,
               std::string format, std::string description, bool isMultimodal) {
    return ModelSpec{std::move(role),   std::move(localName),   std::move(ollamaTag), std::move(hubID),
                     std::move(format), std::move(description), isMultimodal};
}

Registry buildRegistry() {
    Registry registry;
    registry.pairs = {
        {"qwen3.5-4b",
         spec("light", "Qwen3.5-4B-4bit", "qwen3.5:4b", "mlx-community/Qwen3.5-4B-4bit", "qwen3.5",
              "Qwen 3.5 4B (4-bit) — fast, low-memory light tier (chat and background work default to the "
              "heavy "
              "model)",
              false)},
        {"qwen3.5-9b",
         spec("heavy", "Qwen3.5-9B-4bit", "qwen3.5:9b", "kelvorai-app/Qwen3.5-9B-4bit", "qwen3.5",
              "Qwen 3.5 9B (4-bit) — default heavy model for chat and meeting summarization", false)},
        {"qwen3.5-27b",
         spec("heavy", "Qwen3.5-27B-4bit", "qwen3.5:27b", "mlx-community/Qwen3.5-27B-4bit", "qwen3.5",
              "Qwen 3.5 27B (4-bit) — high-quality reasoning, requires ~16GB RAM", false)},
        {"qwen3.5-35b-a3b",
         spec("heavy", "Qwen3.5-35B-A3B-4bit", "qwen3.5:35b-a3b", "mlx-community/Qwen3.5-35B-A3B-4bit",
              "qwen3.5", "Qwen 3.5 35B-A3B MoE (4-bit) — multimodal vision+text, 3B active params", true)},
        {"qwen3.6-27b",
         spec("heavy", "Qwen3.6-27B-4bit", "qwen3.6:27b", "mlx-community/Qwen3.6-27B-4bit", "qwen3.5",
              "Qwen 3.6 27B (4-bit) — latest generation, requires ~16GB RAM", false)},
        {"qwen3.6-35b-a3b",
         spec("heavy", "Qwen3.6-35B-A3B-4bit", "qwen3.6:35b-a3b", "mlx-community/Qwen3.6-35B-A3B-4bit",
              "qwen3.5", "Qwen 3.6 35B-A3B MoE (4-bit) — multimodal vision+text, 3B active params", true)},
        {"qwen3-vl-4b",
         spec("vision", "Qwen3-VL-4B-Instruct-4bit", "", "kelvorai-app/Qwen3-VL-4B-Instruct-4bit", "qwen3.5",
              "Qwen3-VL 4B (4-bit) — vision extractor for image attachments (charts, tables, diagrams)",
              true)},
        {"qwen3-embedding-4b",
         spec("embedding", "Qwen3-Embedding-4B-4bit-DWQ", "qwen3-embedding:4b",
              "kelvorai-app/Qwen3-Embedding-4B-4bit-DWQ", "qwen3.5",
              "Qwen 3 Embedding 4B (4-bit DWQ) — 2560-dim vectors for semantic search", false)},
        {"whisper-large-v3-turbo-4bit",
         spec("speech", "whisper-large-v3-turbo-4bit", "", "kelvorai-app/whisper-large-v3-turbo-4bit",
              "whisper", "Whisper large-v3 turbo (4-bit) — meeting transcription, ~1GB resident", false)},
        {"whisper-large-v3-turbo",
         spec("speech", "whisper-large-v3-turbo", "", "mlx-community/whisper-large-v3-turbo", "whisper",
              "Whisper large-v3 turbo (fp16) — meeting transcription, ~3GB resident", false)},
    };
    registry.byKey.reserve(10);
    for (const auto& [key, value] : registry.pairs) {
        registry.byKey.insert_or_assign(key, value);
    }
    return registry;
}

const Registry& registry() {
    static const Registry instance = buildRegistry();
    return instance;
}

} // namespace

const std::vector<std::pair<std::string, ModelSpec>>& supportedModels() {
    return registry().pairs;
}

std::optional<ModelSpec> ModelSpec::find(std::string_view id) {
    const Registry& table = registry();
    if (const auto found = table.byKey.find(std::string(id)); found != table.byKey.end()) {
        return found->second;
    }
    for (const auto& [key, spec] : table.pairs) {
        if (spec.localName == id) {
            return spec;
        }
    }
    return std::nullopt;
}

ModelSpec ModelSpec::defaultForRole(std::string_view role) {
    for (const auto& [key, spec] : registry().pairs) {
        if (spec.role == role) {
            return spec;
        }
    }
    throw ModelRoleNotFound(std::string(role));
}

std::optional<ModelSpec> ModelSpec::forHubID(std::string_view hubID) {
    for (const auto& [key, spec] : registry().pairs) {
        if (spec.hubID == hubID) {
            return spec;
        }
    }
    return std::nullopt;
}

} // namespace kelvor

std::size_t std::hash<kelvor::ModelSpec>::operator()(const kelvor::ModelSpec& spec) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    const std::hash<std::string> text;
    mix(text(spec.role));
    mix(text(spec.localName));
    mix(text(spec.ollamaTag));
    mix(text(spec.hubID));
    mix(text(spec.format));
    mix(text(spec.description));
    mix(std::hash<bool>{}(spec.isMultimodal));
    return seed;
}
