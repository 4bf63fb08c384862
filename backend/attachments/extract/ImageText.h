#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/ImageFrame.h"
#include "platform/ocr/OCR.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvor {

// Images above this many pixels are refused before they are decoded.
inline constexpr std::int64_t maximumImagePixels = 40'000'000;

// The recognised text of a bitmap, trimmed; OCRError when recognition fails.
std::string recognizeText(OCR& ocr, const GrayBitmap& image);

// Decodes an image file once for all its readers. An image of more than
// maximumImagePixels is refused from its header alone, before any decoding
// (ChatAttachmentError::extractionFailed); a file that is not a readable image
// gives an undecoded result.
DecodedImageFrame decodeImageWithinLimit(const std::filesystem::path& file);

// The recognised text of an image decoded from `file`. Throws as ocrImageFile.
std::string ocrDecodedImage(OCR& ocr, const DecodedImageFrame& image, const std::filesystem::path& file);

// Decodes the file's first frame and recognises its text. Throws
// ChatAttachmentError::unreadableFile ("could not decode image at " + path)
// for a file that is not a readable image, extractionFailed for an image of
// more than maximumImagePixels, OCRError when recognition fails.
std::string ocrImageFile(OCR& ocr, const std::filesystem::path& file);

} // namespace kelvor
