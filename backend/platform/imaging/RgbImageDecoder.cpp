#include "platform/imaging/RgbImageDecoder.h"

#include "platform/imaging/LeptonicaFrame.h"

namespace kelvor {

DecodedRgbImage decodeRgbImageFile(const std::filesystem::path& file, std::int64_t maxPixels) {
    DecodedRgbImage result;
    imaging::LeptonicaFrame frame = imaging::readLeptonicaFrame(file, maxPixels);
    result.width = frame.width;
    result.height = frame.height;
    if (frame.status != DecodedImage::Status::decoded) {
        result.status = frame.status;
        return result;
    }
    const auto width = static_cast<l_int32>(frame.width);
    const auto height = static_cast<l_int32>(frame.height);
    imaging::PixPtr rgb(pixConvertTo32(frame.pix.get()));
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
