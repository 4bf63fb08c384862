#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/ImageHeader.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvor {

// The outcome of decoding an image file for text recognition.
struct DecodedImage {
    enum class Status {
        decoded,
        unreadable, // not an image, or a format the decoder does not read
        tooLarge,   // more pixels than allowed; refused before decoding
    };
    Status status = Status::unreadable;
    std::int64_t width = 0; // known for decoded and tooLarge
    std::int64_t height = 0;
    std::optional<GrayBitmap> bitmap; // decoded only; transparent areas on white
};

// Decodes the first frame of an image file (PNG, JPEG, GIF, TIFF, WebP, BMP,
// PNM) to grey with Leptonica. The size is read from the header first
// (readImageSize), and an image of more than maxPixels pixels is not decoded. Thread-safe;
// never throws for bad files.
DecodedImage decodeImageFile(const std::filesystem::path& file, std::int64_t maxPixels);

} // namespace kelvor
