#pragma once

#include "platform/imaging/ImageDecoder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kelvor {

// An 8-bit RGB image, rows top to bottom, 3 bytes a pixel without padding.
struct RgbBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// The outcome of decoding an image file in colour.
struct DecodedRgbImage {
    DecodedImage::Status status = DecodedImage::Status::unreadable;
    std::int64_t width = 0; // known for decoded and tooLarge
    std::int64_t height = 0;
    std::optional<RgbBitmap> bitmap; // decoded only; transparent areas on white
};

// Decodes the first frame of an image file to RGB (grey and palette images expanded), as
// decodeImageFile reads it. The dimensions are read from the header first, and an image of more
// than maxPixels pixels is not decoded. Thread-safe; never throws for bad files.
DecodedRgbImage decodeRgbImageFile(const std::filesystem::path& file, std::int64_t maxPixels,
                                   const ImageDecodeInterrupt& interrupted = {});

} // namespace kelvor
