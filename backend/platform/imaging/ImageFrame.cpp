#include "platform/imaging/ImageFrame.h"

#include "platform/imaging/LeptonicaFrame.h"

namespace kelvor {

struct ImageFrame::Pixels {
    imaging::PixPtr pix;
};

ImageFrame::ImageFrame(std::shared_ptr<const Pixels> pixels, int width, int height)
    : pixels_(std::move(pixels)), width_(width), height_(height) {}

DecodedImageFrame ImageFrame::decode(const std::filesystem::path& file, std::int64_t maxPixels,
                                     const ImageDecodeInterrupt& interrupted) {
    imaging::LeptonicaFrame frame = imaging::readLeptonicaFrame(file, maxPixels, interrupted);
    DecodedImageFrame result{frame.status, frame.width, frame.height, std::nullopt};
    if (frame.status == DecodedImage::Status::decoded) {
        auto pixels = std::make_shared<Pixels>(Pixels{std::move(frame.pix)});
        result.frame =
            ImageFrame(std::move(pixels), static_cast<int>(frame.width), static_cast<int>(frame.height));
    }
    return result;
}

std::optional<GrayBitmap> ImageFrame::gray() const {
    // Leptonica's conversions read the source without changing it.
    const imaging::PixPtr gray(pixConvertTo8(pixels_->pix.get(), 0));
    if (!gray) {
        return std::nullopt;
    }
    GrayBitmap bitmap;
    bitmap.width = width_;
    bitmap.height = height_;
    bitmap.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    const l_uint32* data = pixGetData(gray.get());
    const l_int32 wordsPerLine = pixGetWpl(gray.get());
    for (l_int32 y = 0; y < height_; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (l_int32 x = 0; x < width_; ++x) {
            bitmap.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                          static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
        }
    }
    return bitmap;
}

std::optional<RgbBitmap> ImageFrame::rgb() const {
    const imaging::PixPtr rgb(pixConvertTo32(pixels_->pix.get()));
    if (!rgb) {
        return std::nullopt;
    }
    RgbBitmap bitmap;
    bitmap.width = width_;
    bitmap.height = height_;
    bitmap.pixels.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3);
    const l_uint32* data = pixGetData(rgb.get());
    const l_int32 wordsPerLine = pixGetWpl(rgb.get());
    std::size_t at = 0;
    for (l_int32 y = 0; y < height_; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (l_int32 x = 0; x < width_; ++x) {
            l_int32 red = 0;
            l_int32 green = 0;
            l_int32 blue = 0;
            extractRGBValues(line[x], &red, &green, &blue);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(red);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(green);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(blue);
        }
    }
    return bitmap;
}

} // namespace kelvor
