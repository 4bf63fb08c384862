#include "platform/imaging/LeptonicaFrame.h"

#include "platform/imaging/FormatReaders.h"
#include "platform/imaging/ImageHeader.h"

#include <mutex>

namespace kelvor::imaging {

namespace {

void quietLeptonica() {
    static std::once_flag once;
    // Leptonica reports bad input on stderr; callers get a status instead.
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

} // namespace

LeptonicaFrame readLeptonicaFrame(const std::filesystem::path& file, std::int64_t maxPixels,
                                  const ImageDecodeInterrupt& interrupted) {
    LeptonicaFrame frame;
    const auto header = readImageHeader(file);
    if (!header) {
        return frame;
    }
    const ImageSize size = header->size;
    frame.width = size.width;
    frame.height = size.height;
    if (size.pixels() > maxPixels) {
        frame.status = DecodedImage::Status::tooLarge;
        return frame;
    }
    if (interrupted && interrupted()) {
        frame.status = DecodedImage::Status::interrupted;
        return frame;
    }
    quietLeptonica();
    DecodedPixels decoded;
    switch (header->format) {
    case ImageFormat::jpeg:
        decoded = readJpeg(file, interrupted);
        break;
    case ImageFormat::gif:
        decoded.pix = readGifFirstFrame(file);
        break;
    case ImageFormat::heif:
        decoded = readHeif(file, maxPixels, interrupted);
        break;
    default:
        decoded.pix.reset(pixRead(file.c_str()));
    }
    if (decoded.interrupted) {
        frame.status = DecodedImage::Status::interrupted;
        return frame;
    }
    PixPtr pix = std::move(decoded.pix);
    // A decoder that disagrees with the header read something else than was checked.
    if (!pix || pixGetWidth(pix.get()) != size.width || pixGetHeight(pix.get()) != size.height) {
        return frame;
    }
    if (pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        PixPtr flattened(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (!flattened) {
            return frame;
        }
        pix = std::move(flattened);
    }
    frame.status = DecodedImage::Status::decoded;
    frame.pix = std::move(pix);
    return frame;
}

} // namespace kelvor::imaging
