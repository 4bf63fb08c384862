#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/ImageHeader.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace kelvor {

// The outcome of decoding an image file for text recognition.
struct DecodedImage {
    enum class Status {
        decoded,
        unreadable,  // not an image, or a format the decoder does not read
        tooLarge,    // more pixels than allowed; refused before decoding
        interrupted, // the decode's interrupt check stopped it part-way
    };
    Status status = Status::unreadable;
    std::int64_t width = 0; // known for decoded and tooLarge
    std::int64_t height = 0;
    std::optional<GrayBitmap> bitmap; // decoded only; transparent areas on white
};

// Asked now and then while an image decodes (a progressive JPEG between and
// within its scans, a HEIC grid between its tiles); true stops the decode,
// whose status is then interrupted. Called on the decoding thread; an empty
// check never stops a decode.
using ImageDecodeInterrupt = std::function<bool()>;

// Decodes the first frame of an image file (PNG, JPEG, GIF, TIFF, WebP, BMP,
// PNM, HEIF) to grey. The size is read from the header first
// (readImageHeader), and an image of more than maxPixels pixels is not decoded. Thread-safe;
// never throws for bad files.
DecodedImage decodeImageFile(const std::filesystem::path& file, std::int64_t maxPixels,
                             const ImageDecodeInterrupt& interrupted = {});

} // namespace kelvor
