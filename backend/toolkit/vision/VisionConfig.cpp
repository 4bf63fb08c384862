#include "toolkit/vision/VisionConfig.h"

#include "toolkit/ModelFiles.h"
#include "toolkit/ToolkitError.h"

#include <cmath>
#include <string>

namespace kelvor::toolkit {

namespace {

std::int64_t integerOr(const nlohmann::json& object, const char* key, std::int64_t fallback, std::int64_t low,
                       std::int64_t high) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return fallback;
    }
    if (!it->is_number_integer() || it->get<std::int64_t>() < low || it->get<std::int64_t>() > high) {
        throw ToolkitError(std::string("'") + key + "' is not an integer in range");
    }
    return it->get<std::int64_t>();
}

std::size_t count(const nlohmann::json& object, const char* key, std::size_t fallback = 0,
                  std::int64_t limit = 1 << 20) {
    const auto value = integerOr(object, key, static_cast<std::int64_t>(fallback), 1, limit);
    if (value <= 0) {
        throw ToolkitError(std::string("vision_config lacks '") + key + "'");
    }
    return static_cast<std::size_t>(value);
}

} // namespace

std::size_t VisionConfig::positionSide() const noexcept {
    return static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(positionEmbeddings))));
}

VisionConfig VisionConfig::fromJson(const nlohmann::json& config, const nlohmann::json* preprocessor) {
    const auto vision = config.find("vision_config");
    if (vision == config.end() || !vision->is_object()) {
        throw ToolkitError("config.json lacks vision_config");
    }
    const auto& v = *vision;
    VisionConfig result;
    // The blocks are reserved before the weights of any is read. Qwen3-VL's towers have 24 to 27.
    constexpr std::int64_t kMaxDepth = 256;
    result.depth = count(v, "depth", 0, kMaxDepth);
    result.hiddenSize = count(v, "hidden_size");
    result.headCount = count(v, "num_heads");
    result.intermediateSize = count(v, "intermediate_size");
    result.outHiddenSize = count(v, "out_hidden_size");
    result.positionEmbeddings = count(v, "num_position_embeddings");
    auto& prep = result.preprocessing;
    prep.patchSize = count(v, "patch_size", 16);
    prep.mergeSize = count(v, "spatial_merge_size", 2);
    prep.temporalPatchSize = count(v, "temporal_patch_size", 2);
    if (integerOr(v, "in_channels", 3, 1, 16) != 3) {
        throw ToolkitError("the vision tower must take three channels");
    }
    if (const auto act = v.find("hidden_act"); act != v.end() && *act != "gelu_pytorch_tanh") {
        throw ToolkitError("the vision tower's activation must be gelu_pytorch_tanh");
    }
    if (result.hiddenSize % result.headCount != 0 || result.headDim() % 4 != 0) {
        throw ToolkitError("the vision heads must split hidden_size into widths divisible by 4");
    }
    const std::size_t side = result.positionSide();
    if (side * side != result.positionEmbeddings) {
        throw ToolkitError("num_position_embeddings is not a square");
    }
    if (const auto indexes = v.find("deepstack_visual_indexes"); indexes != v.end() && !indexes->is_null()) {
        if (!indexes->is_array()) {
            throw ToolkitError("deepstack_visual_indexes is not a list");
        }
        for (const auto& index : *indexes) {
            if (!index.is_number_integer() || index.get<std::int64_t>() < 0 ||
                index.get<std::size_t>() >= result.depth) {
                throw ToolkitError("deepstack_visual_indexes names a block the tower lacks");
            }
            result.deepstackIndexes.push_back(index.get<std::size_t>());
        }
    }
    result.imageTokenId =
        static_cast<std::int32_t>(integerOr(config, "image_token_id", 151655, 0, INT32_MAX));
    result.visionStartTokenId =
        static_cast<std::int32_t>(integerOr(config, "vision_start_token_id", 151652, 0, INT32_MAX));
    result.visionEndTokenId =
        static_cast<std::int32_t>(integerOr(config, "vision_end_token_id", 151653, 0, INT32_MAX));
    if (preprocessor != nullptr && preprocessor->is_object()) {
        const auto& p = *preprocessor;
        const auto matches = [&](const char* key, std::size_t expected) {
            if (integerOr(p, key, static_cast<std::int64_t>(expected), 1, 1 << 20) !=
                static_cast<std::int64_t>(expected)) {
                throw ToolkitError(std::string("preprocessor_config.json's '") + key +
                                   "' differs from the model's");
            }
        };
        matches("patch_size", prep.patchSize);
        matches("merge_size", prep.mergeSize);
        matches("temporal_patch_size", prep.temporalPatchSize);
        constexpr std::int64_t kPixelLimit = std::int64_t{1} << 40;
        if (const auto size = p.find("size"); size != p.end() && size->is_object()) {
            prep.minPixels = integerOr(*size, "shortest_edge", prep.minPixels, 1, kPixelLimit);
            prep.maxPixels = integerOr(*size, "longest_edge", prep.maxPixels, 1, kPixelLimit);
        }
        prep.minPixels = integerOr(p, "min_pixels", prep.minPixels, 1, kPixelLimit);
        prep.maxPixels = integerOr(p, "max_pixels", prep.maxPixels, 1, kPixelLimit);
        for (const auto& [key, target] :
             {std::pair{"image_mean", prep.mean}, std::pair{"image_std", prep.std}}) {
            const auto it = p.find(key);
            if (it == p.end() || it->is_null()) {
                continue;
            }
            if (!it->is_array() || it->size() != 3) {
                throw ToolkitError(std::string("'") + key + "' does not hold three numbers");
            }
            for (std::size_t c = 0; c < 3; ++c) {
                if (!(*it)[c].is_number()) {
                    throw ToolkitError(std::string("'") + key + "' does not hold three numbers");
                }
                target[c] = (*it)[c].get<float>();
            }
        }
        for (const float s : prep.std) {
            if (!(s > 0.0f)) {
                throw ToolkitError("image_std must be positive");
            }
        }
    }
    if (prep.minPixels > prep.maxPixels) {
        throw ToolkitError("the preprocessor's min_pixels exceed its max_pixels");
    }
    return result;
}

VisionConfig VisionConfig::loadFolder(const std::filesystem::path& folder) {
    const auto config = readModelJson(folder / "config.json", maxModelJsonFileBytes);
    std::error_code error;
    if (std::filesystem::is_regular_file(folder / "preprocessor_config.json", error)) {
        const auto preprocessor = readModelJson(folder / "preprocessor_config.json", maxModelJsonFileBytes);
        return fromJson(config, &preprocessor);
    }
    return fromJson(config, nullptr);
}

} // namespace kelvor::toolkit
