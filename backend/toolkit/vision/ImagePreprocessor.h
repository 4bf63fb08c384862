#pragma once

#include "toolkit/vision/VisionConfig.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

// An 8-bit RGB image, rows top to bottom, 3 bytes a pixel without padding.
struct RgbImage {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// An image cut into patches for the vision tower.
struct PatchedImage {
    std::size_t gridRows = 0;    // patches down the image
    std::size_t gridColumns = 0; // patches across
    // One row of ImagePreprocessing::patchValues() per patch, as (channel, time, y, x), patches in
    // merge-block order: block rows, block columns, then the block's own rows and columns.
    std::vector<float> patches;

    [[nodiscard]] std::size_t patchCount() const noexcept { return gridRows * gridColumns; }
};

// The size (width, height) an image is resized to: each side rounded to the nearest multiple of
// factor (halves to even), then scaled down (floor) above maxPixels or up (ceil) below minPixels.
// Throws ToolkitError for an empty image or one whose long side is more than 200 times the short.
std::pair<std::size_t, std::size_t> visionImageSize(std::size_t width, std::size_t height,
                                                    const ImagePreprocessing& preprocessing);

// Resamples with the bicubic filter (a = -0.5), widened by the scale when shrinking, horizontally then
// vertically, each pass rounded to 8 bits in fixed point as imaging libraries do.
RgbImage resizeBicubic(const RgbImage& image, std::size_t width, std::size_t height);

// Resizes to visionImageSize, scales to [0, 1], normalises by mean and std, repeats the frame over
// the temporal patch and cuts the patches. Throws ToolkitError as visionImageSize.
PatchedImage preprocessImage(const RgbImage& image, const ImagePreprocessing& preprocessing);

// The patches of an image already at a size of multiples of the factor (no resizing).
PatchedImage patchImage(const RgbImage& image, const ImagePreprocessing& preprocessing);

} // namespace kelvor::toolkit
