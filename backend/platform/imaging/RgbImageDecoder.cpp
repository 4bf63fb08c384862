#include "platform/imaging/RgbImageDecoder.h"

#include "platform/imaging/ImageHeader.h"

#include <leptonica/allheaders.h>
#include <memory>

namespace kelvor {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const noexcept { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

} // namespace

DecodedRgbImage decodeRgbImageFile(const std::filesystem::path& file, std::int64_t maxPixels) {
    DecodedRgbImage result;
    // The header first: nothing is decoded above the limit.
    const auto size = readImageSize(file);
    if (!size) {
        return result;
    }
    result.width = size->width;
    result.height = size->height;
    if (size->pixels() > maxPixels) {
        result.status = DecodedImage::Status::tooLarge;
        return result;
    }
    const auto width = static_cast<l_int32>(size->width);
    const auto height = static_cast<l_int32>(size->height);
    quietLeptonica();
    PixPtr pix(pixRead(file.c_str()));
    if (!pix || pixGetWidth(pix.get()) != width || pixGetHeight(pix.get()) != height) {
        return result;
    }
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flattened(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!flattened) {
            return result;
        }
        pix = std::move(flattened);
    }
    PixPtr rgb(pixConvertTo32(pix.get()));
    if (!rgb) {
        return result;
    }
    RgbBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const l_uint32* data = pixGetData(rgb.get());
    const l_int32 wordsPerLine = pixGetWpl(rgb.get());
    std::size_t at = 0;
    for (l_int32 y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (l_int32 x = 0; x < width; ++x) {
            l_int32 red = 0;
            l_int32 green = 0;
            l_int32 blue = 0;
            extractRGBValues(line[x], &red, &green, &blue);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(red);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(green);
            bitmap.pixels[at++] = static_cast<std::uint8_t>(blue);
        }
    }
    result.status = DecodedImage::Status::decoded;
    result.bitmap = std::move(bitmap);
    return result;
}

} // namespace kelvor
