#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/ImageDecoder.h"
#include "platform/imaging/RgbImageDecoder.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace kelvor {

struct DecodedImageFrame;

// An image file's first frame, decoded once (transparent areas on white), and
// the pixels its readers take from it: grey for text recognition, RGB for the
// vision model, each as decodeImageFile and decodeRgbImageFile give them.
// Immutable: copies share the frame, and any thread may read it.
class ImageFrame {
public:
    // The size is read from the header first (readImageHeader), and an image
    // of more than maxPixels pixels is not decoded (tooLarge). `interrupted`
    // may stop a long decode part-way (interrupted). Never throws for bad
    // files.
    static DecodedImageFrame decode(const std::filesystem::path& file, std::int64_t maxPixels,
                                    const ImageDecodeInterrupt& interrupted = {});

    [[nodiscard]] int width() const { return width_; }
    [[nodiscard]] int height() const { return height_; }

    // nullopt when the frame cannot be converted.
    [[nodiscard]] std::optional<GrayBitmap> gray() const;
    [[nodiscard]] std::optional<RgbBitmap> rgb() const;

private:
    struct Pixels;
    ImageFrame(std::shared_ptr<const Pixels> pixels, int width, int height);

    std::shared_ptr<const Pixels> pixels_;
    int width_ = 0;
    int height_ = 0;
};

// The outcome of decoding an image file once for several readers.
struct DecodedImageFrame {
    DecodedImage::Status status = DecodedImage::Status::unreadable;
    std::int64_t width = 0; // known for decoded and tooLarge
    std::int64_t height = 0;
    std::optional<ImageFrame> frame; // decoded only
};

} // namespace kelvor
