#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

namespace kelvor::toolkit {

// How an image becomes patches (preprocessor_config.json).
struct ImagePreprocessing {
    std::size_t patchSize = 16;
    std::size_t mergeSize = 2;
    std::size_t temporalPatchSize = 2;
    std::int64_t minPixels = 65536;
    std::int64_t maxPixels = 16777216;
    float mean[3] = {0.5f, 0.5f, 0.5f};
    float std[3] = {0.5f, 0.5f, 0.5f};

    // Sides are multiples of this: a merged block of patches.
    [[nodiscard]] std::size_t factor() const noexcept { return patchSize * mergeSize; }
    // Values in one patch: channel x time x patch x patch.
    [[nodiscard]] std::size_t patchValues() const noexcept {
        return 3 * temporalPatchSize * patchSize * patchSize;
    }
};

// The vision tower's dimensions (config.json's vision_config) and the image tokens of the text side.
struct VisionConfig {
    std::size_t depth = 0;
    std::size_t hiddenSize = 0;
    std::size_t headCount = 0;
    std::size_t intermediateSize = 0;
    std::size_t outHiddenSize = 0;
    std::size_t positionEmbeddings = 0; // a square table of side sqrt(this)
    std::vector<std::size_t> deepstackIndexes;
    ImagePreprocessing preprocessing;
    std::int32_t imageTokenId = 151655;
    std::int32_t visionStartTokenId = 151652;
    std::int32_t visionEndTokenId = 151653;

    [[nodiscard]] std::size_t headDim() const noexcept { return hiddenSize / headCount; }
    [[nodiscard]] std::size_t positionSide() const noexcept;

    // Reads config.json's vision_config and token ids, and preprocessor_config.json when present.
    // Throws ToolkitError for missing or inconsistent values.
    static VisionConfig loadFolder(const std::filesystem::path& folder);
    static VisionConfig fromJson(const nlohmann::json& config, const nlohmann::json* preprocessor);
};

} // namespace kelvor::toolkit
