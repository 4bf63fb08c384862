#include "platform/imaging/ImageDecoder.h"

#include <leptonica/allheaders.h>
#include <memory>
#include <mutex>

namespace kelvor {

namespace {

struct PixDeleter {
    void operator()(PIX* pix) const noexcept { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

} // namespace

void quietLeptonica() {
    static std::once_flag once;
    // Leptonica reports bad input on stderr; callers get a status instead.
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

DecodedImage decodeImageFile(const std::filesystem::path& file, std::int64_t maxPixels) {
    DecodedImage result;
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
    PixPtr gray(pixConvertTo8(pix.get(), 0));
    if (!gray) {
        return result;
    }
    GrayBitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const l_uint32* data = pixGetData(gray.get());
    const l_int32 wordsPerLine = pixGetWpl(gray.get());
    for (l_int32 y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wordsPerLine;
        for (l_int32 x = 0; x < width; ++x) {
            bitmap.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
        }
    }
    result.status = DecodedImage::Status::decoded;
    result.bitmap = std::move(bitmap);
    return result;
}

} // namespace kelvor
