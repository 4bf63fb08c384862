#include "attachments/extract/ImageText.h"

#include "attachments/ChatAttachmentError.h"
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

DecodedImageFrame decodeImageWithinLimit(const std::filesystem::path& file) {
    DecodedImageFrame image = ImageFrame::decode(file, maximumImagePixels);
    if (image.status == DecodedImage::Status::tooLarge) {
        throwTooLarge(image.width, image.height);
    }
    return image;
}

std::string ocrDecodedImage(OCR& ocr, const DecodedImageFrame& image, const std::filesystem::path& file) {
    switch (image.status) {
    case DecodedImage::Status::decoded:
        if (const std::optional<GrayBitmap> gray = image.frame->gray()) {
            return recognizeText(ocr, *gray);
        }
        break;
    case DecodedImage::Status::tooLarge:
        throwTooLarge(image.width, image.height);
    case DecodedImage::Status::unreadable:
        break;
    }
    throw ChatAttachmentError::unreadableFile("could not decode image at " + file.string());
}

std::string ocrImageFile(OCR& ocr, const std::filesystem::path& file) {
    return ocrDecodedImage(ocr, ImageFrame::decode(file, maximumImagePixels), file);
}

} // namespace kelvor
