#include "attachments/extract/ImageText.h"

#include "attachments/ChatAttachmentError.h"
#include "runtime/CancelledError.h"
#include "util/Text.h"

#include <fmt/format.h>

namespace kelvor {

std::string recognizeText(OCR& ocr, const GrayBitmap& image, const OCR::InterruptCheck& interrupted) {
    return trimmed(ocr.recognizeText(image, interrupted));
}

DecodedImageFrame decodeImageWithinLimit(const std::filesystem::path& file, const WindowBudget& budget) {
    DecodedImageFrame image =
        ImageFrame::decode(file, maximumImagePixels, [&budget] { return budget.interrupted(); });
    switch (image.status) {
    case DecodedImage::Status::decoded:
        return image;
    case DecodedImage::Status::tooLarge:
        throw ChatAttachmentError::extractionFailed(
            fmt::format("image is too large to read ({} × {} pixels; at most {} megapixels)", image.width,
                        image.height, maximumImagePixels / 1'000'000));
    case DecodedImage::Status::interrupted: {
        static_cast<void>(budget.endsWindow(0)); // a stop throws: the image is read again at the next start
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget.time()).count();
        throw ChatAttachmentError::extractionFailed(
            fmt::format("the image takes longer than {} s to decode", seconds));
    }
    case DecodedImage::Status::unreadable:
        break;
    }
    throw ChatAttachmentError::unreadableFile("could not decode image at " + file.string());
}

std::string ocrDecodedImage(OCR& ocr, const ImageFrame& image, const std::stop_token& stop) {
    const std::optional<GrayBitmap> gray = image.gray();
    if (!gray) {
        throw OCRError("the image has no grey rendering for text recognition");
    }
    try {
        return recognizeText(ocr, *gray, [&stop] { return stop.stop_requested(); });
    } catch (const OCRInterrupted&) {
        if (stop.stop_requested()) {
            throw CancelledError(); // read again at the next start
        }
        throw;
    }
}

std::string ocrImageFile(OCR& ocr, const std::filesystem::path& file) {
    return ocrDecodedImage(ocr, *decodeImageWithinLimit(file).frame);
}

} // namespace kelvor
