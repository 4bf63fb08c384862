#include "platform/pdf/PDFDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

namespace kelvor {

namespace {

void quietPoppler() {
    static std::once_flag once;
    // Poppler reports damaged input on stderr; callers get nullopt instead.
    std::call_once(once,
                   [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

class PopplerPDFDocument final : public PDFDocument {
public:
    explicit PopplerPDFDocument(std::unique_ptr<poppler::document> document)
        : document_(std::move(document)) {}

    [[nodiscard]] int pageCount() const override { return document_->pages(); }

    [[nodiscard]] std::optional<std::string> pageText(int index) const override {
        const std::unique_ptr<poppler::page> page = pageAt(index);
        if (!page) {
            return std::nullopt;
        }
        const poppler::byte_array bytes = page->text().to_utf8();
        return std::string(bytes.begin(), bytes.end());
    }

    [[nodiscard]] std::optional<GrayBitmap> renderPage(int index, double scale,
                                                       std::int64_t maxPixels) const override {
        const std::unique_ptr<poppler::page> page = pageAt(index);
        if (!page || !(scale > 0.0)) {
            return std::nullopt;
        }
        const poppler::rectf box = page->page_rect(poppler::media_box);
        if (!(box.width() > 0.0) || !(box.height() > 0.0)) {
            return std::nullopt;
        }
        const double width = std::max(1.0, std::floor(box.width() * scale));
        const double height = std::max(1.0, std::floor(box.height() * scale));
        if (width * height > static_cast<double>(maxPixels)) {
            scale *= std::sqrt(static_cast<double>(maxPixels) / (width * height));
        }
        poppler::page_renderer renderer;
        renderer.set_image_format(poppler::image::format_gray8);
        renderer.set_paper_color(0xffffffff);
        renderer.set_render_hints(poppler::page_renderer::antialiasing |
                                  poppler::page_renderer::text_antialiasing);
        const poppler::image image = renderer.render_page(page.get(), 72.0 * scale, 72.0 * scale);
        if (!image.is_valid() || image.width() <= 0 || image.height() <= 0 ||
            static_cast<double>(image.width()) * image.height() > static_cast<double>(maxPixels) * 1.01 + 4) {
            return std::nullopt;
        }
        GrayBitmap bitmap;
        bitmap.width = image.width();
        bitmap.height = image.height();
        bitmap.pixels.resize(static_cast<std::size_t>(bitmap.width) *
                             static_cast<std::size_t>(bitmap.height));
        const char* data = image.const_data();
        for (int y = 0; y < bitmap.height; ++y) {
            std::memcpy(bitmap.pixels.data() +
                            static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width),
                        data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row(),
                        static_cast<std::size_t>(bitmap.width));
        }
        return bitmap;
    }

private:
    [[nodiscard]] std::unique_ptr<poppler::page> pageAt(int index) const {
        if (index < 0 || index >= document_->pages()) {
            return nullptr;
        }
        return std::unique_ptr<poppler::page>(document_->create_page(index));
    }

    std::unique_ptr<poppler::document> document_;
};

} // namespace

std::unique_ptr<PDFDocument> PDFDocument::open(const std::filesystem::path& file) {
    quietPoppler();
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file.string()));
    if (!document || document->is_locked()) {
        return nullptr;
    }
    return std::make_unique<PopplerPDFDocument>(std::move(document));
}

} // namespace kelvor
