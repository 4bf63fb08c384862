#include "platform/imaging/ImageDecoder.h"

#include "platform/imaging/LeptonicaFrame.h"

namespace kelvor {

DecodedImage decodeImageFile(const std::filesystem::path& file, std::int64_t maxPixels) {
    DecodedImage result;
    imaging::LeptonicaFrame frame = imaging::readLeptonicaFrame(file, maxPixels);
    result.width = frame.width;
    result.height = frame.height;
    if (frame.status != DecodedImage::Status::decoded) {
        result.status = frame.status;
        return result;
    }
    const auto width = static_cast<l_int32>(frame.width);
    const auto height = static_cast<l_int32>(frame.height);
    imaging::PixPtr gray(pixConvertTo8(frame.pix.get(), 0));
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
