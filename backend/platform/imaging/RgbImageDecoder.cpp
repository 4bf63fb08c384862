#include "platform/imaging/RgbImageDecoder.h"

#include "platform/imaging/ImageFrame.h"

namespace kelvor {

DecodedRgbImage decodeRgbImageFile(const std::filesystem::path& file, std::int64_t maxPixels,
                                   const ImageDecodeInterrupt& interrupted) {
    DecodedImageFrame frame = ImageFrame::decode(file, maxPixels, interrupted);
    DecodedRgbImage result;
    result.width = frame.width;
    result.height = frame.height;
    if (frame.status != DecodedImage::Status::decoded) {
        result.status = frame.status;
        return result;
    }
    result.bitmap = frame.frame->rgb();
    if (result.bitmap) {
        result.status = DecodedImage::Status::decoded;
    }
    return result;
}

} // namespace kelvor
