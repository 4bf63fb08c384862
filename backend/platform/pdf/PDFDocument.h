#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "platform/imaging/RgbImageDecoder.h"
#include "util/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace kelvor {

// Thrown when a page's reading or drawing was stopped part-way by its
// interrupt check. Nothing of the page is returned; the document stays usable.
class PDFPageInterrupted : public Error {
public:
    PDFPageInterrupted() : Error("PDF page interrupted") {}
};

// Thrown when a page's text passed the most its reader asked for: the page
// stopped there and nothing of it is returned; the document stays usable.
class PDFPageTextTooLarge : public Error {
public:
    PDFPageTextTooLarge() : Error("PDF page text too large") {}
};

// A PDF file opened for reading its pages' text and drawing them. One
// document serves one thread at a time; separate documents may be used on
// separate threads.
class PDFDocument {
public:
    // Asked every few drawing operators while a page is read or drawn; true
    // stops the page (PDFPageInterrupted). Called on the reading thread. An
    // empty check never stops a page.
    using InterruptCheck = std::function<bool()>;

    virtual ~PDFDocument() = default;

    // Poppler; nullptr when the file cannot be opened as a PDF (or is locked).
    static std::unique_ptr<PDFDocument> open(const std::filesystem::path& file);

    [[nodiscard]] virtual int pageCount() const = 0;

    // The page's text layer in its physical layout; nullopt when the page does
    // not exist, "" when it has no text. A page whose characters pass
    // `maxBytes` (in UTF-8) as they are drawn stops there (PDFPageTextTooLarge):
    // one page can draw the same text without end.
    [[nodiscard]] virtual std::optional<std::string>
    pageText(int index, const InterruptCheck& interrupted = {},
             std::size_t maxBytes = std::numeric_limits<std::size_t>::max()) const = 0;

    // The page's media box drawn on white at `scale` (1.0 = 72 pixels per
    // inch), each side at least 1 pixel. A render that would exceed maxPixels
    // is drawn at the largest scale that fits instead. nullopt when the page
    // does not exist or cannot be drawn.
    [[nodiscard]] virtual std::optional<GrayBitmap>
    renderPage(int index, double scale, std::int64_t maxPixels,
               const InterruptCheck& interrupted = {}) const = 0;

    // The same drawing in colour (8-bit RGB), for showing the page to a person.
    [[nodiscard]] virtual std::optional<RgbBitmap>
    renderPageInColor(int index, double scale, std::int64_t maxPixels,
                      const InterruptCheck& interrupted = {}) const = 0;
};

} // namespace kelvor
