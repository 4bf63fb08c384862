#pragma once

#include "attachments/extract/DocumentSource.h"
#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/ImageFrame.h"
#include "platform/ocr/OCR.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace kelvor {

// Images above this many pixels are refused before they are decoded.
inline constexpr std::int64_t maximumImagePixels = 40'000'000;

// The recognised text of a bitmap, trimmed; OCRError when recognition fails
// (OCRInterrupted when `interrupted` stopped it).
std::string recognizeText(OCR& ocr, const GrayBitmap& image, const OCR::InterruptCheck& interrupted = {});

// Decodes an image file's first frame once for all its readers, within
// `budget`'s time and stop. Throws ChatAttachmentError: extractionFailed for
// an image of more than maximumImagePixels (refused from its header alone,
// before any decoding) or one whose decode outlasts the window's time,
// unreadableFile ("could not decode image at " + path) for a file that is not
// a readable image; CancelledError when the budget's stop fires.
DecodedImageFrame decodeImageWithinLimit(const std::filesystem::path& file, const WindowBudget& budget = {});

// The recognised text of a decoded image, stopped (CancelledError) when
// `stop` fires. Throws OCRError when recognition fails.
std::string ocrDecodedImage(OCR& ocr, const ImageFrame& image, const std::stop_token& stop = {});

// Decodes the file's first frame and recognises its text. Throws as
// decodeImageWithinLimit and ocrDecodedImage.
std::string ocrImageFile(OCR& ocr, const std::filesystem::path& file);

} // namespace kelvor
