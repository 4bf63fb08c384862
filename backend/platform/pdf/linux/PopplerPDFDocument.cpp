// Poppler's core interface rather than its C++ wrapper: only the core lets a
// page's drawing be interrupted part-way (the abort check Gfx asks every few
// operators). The text and renders are made as the wrapper made them
// (page::text() in its physical layout, page_renderer to 8-bit grey), so what
// a page yields does not change.

#include "platform/pdf/PDFDocument.h"
#include "util/Utf8.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <TextOutputDev.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <goo/GooString.h>
#include <limits>
#include <splash/SplashBitmap.h>

namespace kelvor {

namespace {

// Poppler reports damaged input on stderr; callers get nullopt instead.
void ignorePopplerError(ErrorCategory, Goffset, const char*) {}

// One page's interrupt check as Poppler's abort callback. A check that throws
// stops the page; its exception is raised again once Poppler has returned. A
// page whose text passed its limit stops the same way.
class PageInterruption {
public:
    using AbortCheck = bool (*)(void*);

    // `watched`: the page is stopped by more than its check (a text limit).
    explicit PageInterruption(const PDFDocument::InterruptCheck& check, bool watched = false)
        : check_(check), watched_(watched) {}

    [[nodiscard]] AbortCheck callback() const {
        return check_ || watched_ ? &PageInterruption::ask : nullptr;
    }
    [[nodiscard]] void* data() { return this; }
    [[nodiscard]] bool interrupted() const { return interrupted_; }

    // Stops the page at the next check: its text passed the limit.
    void stopForText() {
        textTooLarge_ = true;
        interrupted_ = true;
    }

    void throwIfInterrupted() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (textTooLarge_) {
            throw PDFPageTextTooLarge();
        }
        if (interrupted_) {
            throw PDFPageInterrupted();
        }
    }

private:
    static bool ask(void* data) {
        auto& self = *static_cast<PageInterruption*>(data);
        if (!self.interrupted_ && self.check_) {
            try {
                self.interrupted_ = self.check_();
            } catch (...) {
                self.failure_ = std::current_exception();
                self.interrupted_ = true;
            }
        }
        return self.interrupted_;
    }

    const PDFDocument::InterruptCheck& check_;
    bool watched_;
    bool interrupted_ = false;
    bool textTooLarge_ = false;
    std::exception_ptr failure_;
};

std::size_t utf8Length(Unicode codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

void appendText(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// The text device of the wrapper's page::text(): physical layout, no fixed
// pitch, reading order, diagonal text kept. An interrupted page skips the
// layout of what it had gathered: none of it is returned. Characters are
// counted as they are drawn: past `maxBytes` the device gathers no more and
// the page stops.
class PageTextDevice final : public TextOutputDev {
public:
    PageTextDevice(std::string& out, PageInterruption& interruption, std::size_t maxBytes)
        : TextOutputDev(&appendText, &out, true, 0, false, false),
          interruption_(interruption),
          maxBytes_(maxBytes) {}

    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int nBytes, const Unicode* u, int uLen) override {
        if (interruption_.interrupted()) {
            return;
        }
        for (int i = 0; i < uLen; ++i) {
            drawn_ += utf8Length(u[i]);
        }
        if (drawn_ > maxBytes_) {
            interruption_.stopForText();
            return;
        }
        TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    }

    void endPage() override {
        if (!interruption_.interrupted()) {
            TextOutputDev::endPage();
        }
    }

private:
    PageInterruption& interruption_;
    std::size_t maxBytes_;
    std::size_t drawn_ = 0;
};

class PopplerPDFDocument final : public PDFDocument {
public:
    explicit PopplerPDFDocument(std::unique_ptr<PDFDoc> document) : document_(std::move(document)) {}

    [[nodiscard]] int pageCount() const override { return document_->getNumPages(); }

    [[nodiscard]] std::optional<std::string> pageText(int index, const InterruptCheck& interrupted,
                                                      std::size_t maxBytes) const override {
        if (pageAt(index) == nullptr) {
            return std::nullopt;
        }
        std::string text;
        PageInterruption interruption(interrupted, maxBytes != std::numeric_limits<std::size_t>::max());
        {
            PageTextDevice device(text, interruption, maxBytes);
            document_->displayPage(&device, index + 1, 72, 72, 0, false, true, false, interruption.callback(),
                                   interruption.data());
        }
        interruption.throwIfInterrupted();
        // The wrapper passed the text through a C string and a strict UTF-16
        // conversion: it ended at a NUL byte, and malformed text came out empty.
        text.resize(std::strlen(text.c_str()));
        if (!isValidUtf8(text)) {
            text.clear();
        }
        return text;
    }

    [[nodiscard]] std::optional<GrayBitmap> renderPage(int index, double scale, std::int64_t maxPixels,
                                                       const InterruptCheck& interrupted) const override {
        GrayBitmap bitmap;
        if (!draw(index, scale, maxPixels, interrupted, splashModeMono8, bitmap)) {
            return std::nullopt;
        }
        return bitmap;
    }

    [[nodiscard]] std::optional<RgbBitmap>
    renderPageInColor(int index, double scale, std::int64_t maxPixels,
                      const InterruptCheck& interrupted) const override {
        RgbBitmap bitmap;
        if (!draw(index, scale, maxPixels, interrupted, splashModeRGB8, bitmap)) {
            return std::nullopt;
        }
        return bitmap;
    }

private:
    // Draws the page's media box on white into `bitmap` (grey or RGB, by
    // `mode`); false when the page does not exist or cannot be drawn.
    template <typename Bitmap>
    bool draw(int index, double scale, std::int64_t maxPixels, const InterruptCheck& interrupted,
              SplashColorMode mode, Bitmap& bitmap) const {
        Page* const page = pageAt(index);
        if (page == nullptr || !(scale > 0.0)) {
            return false;
        }
        const double boxWidth = page->getMediaWidth();
        const double boxHeight = page->getMediaHeight();
        if (!(boxWidth > 0.0) || !(boxHeight > 0.0)) {
            return false;
        }
        const double width = std::max(1.0, std::floor(boxWidth * scale));
        const double height = std::max(1.0, std::floor(boxHeight * scale));
        if (width * height > static_cast<double>(maxPixels)) {
            scale *= std::sqrt(static_cast<double>(maxPixels) / (width * height));
        }
        SplashColor paper = {0xff, 0xff, 0xff};
        SplashOutputDev device(mode, 4, false, paper, true, splashThinLineDefault);
        device.setFontAntialias(true);
        device.setVectorAntialias(true);
        device.setFreeTypeHinting(false, false);
        device.startDoc(document_.get());
        PageInterruption interruption(interrupted);
        document_->displayPageSlice(&device, index + 1, 72.0 * scale, 72.0 * scale, 0, false, true, false, -1,
                                    -1, -1, -1, interruption.callback(), interruption.data(), nullptr,
                                    nullptr, true);
        interruption.throwIfInterrupted();
        const SplashBitmap* const image = device.getBitmap();
        if (image == nullptr || image->getWidth() <= 0 || image->getHeight() <= 0 ||
            static_cast<double>(image->getWidth()) * image->getHeight() >
                static_cast<double>(maxPixels) * 1.01 + 4) {
            return false;
        }
        const std::size_t bytesPerPixel = mode == splashModeRGB8 ? 3 : 1;
        bitmap.width = image->getWidth();
        bitmap.height = image->getHeight();
        const auto rowBytes = static_cast<std::size_t>(bitmap.width) * bytesPerPixel;
        bitmap.pixels.resize(rowBytes * static_cast<std::size_t>(bitmap.height));
        const unsigned char* const data = image->getDataPtr();
        for (int y = 0; y < bitmap.height; ++y) {
            std::memcpy(bitmap.pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                        data + static_cast<std::ptrdiff_t>(y) * image->getRowSize(), rowBytes);
        }
        return true;
    }

    [[nodiscard]] Page* pageAt(int index) const {
        if (index < 0 || index >= document_->getNumPages()) {
            return nullptr;
        }
        return document_->getPage(index + 1);
    }

    // Poppler's process-wide settings live while any document is open.
    GlobalParamsIniter globalParams_{&ignorePopplerError};
    std::unique_ptr<PDFDoc> document_;
};

} // namespace

std::unique_ptr<PDFDocument> PDFDocument::open(const std::filesystem::path& file) {
    // Settings are needed while the file is opened, before the document holds them.
    const GlobalParamsIniter globalParams(&ignorePopplerError);
    auto document = std::make_unique<PDFDoc>(std::make_unique<GooString>(file.string()),
                                             std::optional<GooString>(std::in_place, ""),
                                             std::optional<GooString>(std::in_place, ""));
    if (!document->isOk()) {
        return nullptr; // damaged, not a PDF, or locked
    }
    return std::make_unique<PopplerPDFDocument>(std::move(document));
}

} // namespace kelvor
