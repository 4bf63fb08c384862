#include "attachments/extract/ImageText.h"

#include "attachments/ChatAttachmentError.h"
#include "platform/imaging/ImageDecoder.h"
#include "util/Text.h"

#include <fmt/format.h>

namespace kelvor {

std::string recognizeText(OCR& ocr, const GrayBitmap& image) {
    return trimmed(ocr.recognizeText(image));
}

namespace {

[[noreturn]] void throwTooLarge(std::int64_t width, std::int64_t height) {
    throw ChatAttachmentError::extractionFailed(
        fmt::format("image is too large to read ({} × {} pixels; at most {} megapixels)", width, height,
                    maximumImagePixels / 1'000'000));
}

} // namespace

void requireImageWithinLimit(const std::filesystem::path& file) {
    if (const auto size = readImageSize(file); size && size->pixels() > maximumImagePixels) {
        throwTooLarge(size->width, size->height);
    }
}

std::string ocrImageFile(OCR& ocr, const std::filesystem::path& file) {
    const DecodedImage decoded = decodeImageFile(file, maximumImagePixels);
    switch (decoded.status) {
    case DecodedImage::Status::decoded:
        return recognizeText(ocr, *decoded.bitmap);
    case DecodedImage::Status::tooLarge:
        throwTooLarge(decoded.width, decoded.height);
    case DecodedImage::Status::unreadable:
        break;
    }
    throw ChatAttachmentError::unreadableFile("could not decode image at " + file.string());
}

} // namespace kelvor
