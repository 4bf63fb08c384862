#pragma once

#include "attachments/extract/DocumentSource.h"
#include "platform/ocr/OCR.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace kelvor {

// Pages whose trimmed text layer has fewer characters are read by OCR.
inline constexpr std::int64_t pdfOCRThreshold = 30;
inline constexpr double pdfRenderScale = 2.0;
// Page renders for OCR are drawn smaller when they would exceed this.
inline constexpr std::int64_t maximumPageRenderPixels = 40'000'000;

// The text of the PDF's pages inside the window, one "pdf-text" or "ocr" page
// each, in page order; a page without usable text or OCR result is left out.
// Throws unreadableFile "could not open PDF"; with no page added,
// extractionFailed "no text extracted from PDF" unless allowEmptyWindow is
// set and pages remain after the window (then an empty document).
ExtractedDocument extractPDFText(OCR& ocr, const std::filesystem::path& file, const PageWindow& window,
                                 bool allowEmptyWindow);

// A PDF opened once, read page by page: a page whose trimmed text layer has at
// least pdfOCRThreshold characters gives a "pdf-text" page, else its render is
// read by OCR ("ocr"); a page without either is left out. Throws
// unreadableFile "could not open PDF". Keeps a reference to `ocr`.
std::unique_ptr<DocumentSource> openPDFSource(OCR& ocr, const std::filesystem::path& file);

// The page count of a PDF; unreadableFile "could not open PDF" when it cannot be opened.
std::int64_t pdfPageCount(const std::filesystem::path& file);

// A plain-text file as 2800-character "plain-text" segments.
std::unique_ptr<SegmentedTextSource> openPlainTextSource(const std::filesystem::path& file);

// The whole file decoded as UTF-8 (unreadableFile "file is not valid UTF-8").
// System errors of reading are thrown as std::system_error.
std::string readUTF8File(const std::filesystem::path& file);

// A plain-text file as "plain-text" pages: with window.whole one page of the
// whole text, else the window's 2800-character segments.
ExtractedDocument readUTF8Text(const std::filesystem::path& file, const PageWindow& window);

} // namespace kelvor
