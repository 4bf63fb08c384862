#pragma once

#include "platform/imaging/GrayBitmap.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvor {

// A PDF file opened for reading its pages' text and drawing them. One
// document serves one thread at a time; separate documents may be used on
// separate threads.
class PDFDocument {
public:
    virtual ~PDFDocument() = default;

    // Poppler; nullptr when the file cannot be opened as a PDF (or is locked).
    static std::unique_ptr<PDFDocument> open(const std::filesystem::path& file);

    [[nodiscard]] virtual int pageCount() const = 0;

    // The page's text layer; nullopt when the page does not exist, "" when it has no text.
    [[nodiscard]] virtual std::optional<std::string> pageText(int index) const = 0;

    // The page's media box drawn on white at `scale` (1.0 = 72 pixels per
    // inch), each side at least 1 pixel. A render that would exceed maxPixels
    // is drawn at the largest scale that fits instead. nullopt when the page
    // does not exist or cannot be drawn.
    [[nodiscard]] virtual std::optional<GrayBitmap> renderPage(int index, double scale,
                                                               std::int64_t maxPixels) const = 0;
};

} // namespace kelvor
