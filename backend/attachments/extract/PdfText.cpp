#include "attachments/extract/PdfText.h"

#include "attachments/ChatAttachmentError.h"
#include "attachments/extract/ImageText.h"
#include "platform/pdf/PDFDocument.h"
#include "util/Text.h"
#include "util/Utf8.h"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace kelvor {

namespace {

std::unique_ptr<PDFDocument> openPDF(const std::filesystem::path& file) {
    auto document = PDFDocument::open(file);
    if (!document) {
        throw ChatAttachmentError::unreadableFile("could not open PDF");
    }
    return document;
}

class PDFSource final : public DocumentSource {
public:
    PDFSource(OCR& ocr, std::unique_ptr<PDFDocument> document)
        : ocr_(ocr), document_(std::move(document)), count_(document_->pageCount()) {}

    [[nodiscard]] std::int64_t unitCount() const override { return count_; }

protected:
    std::optional<ExtractedPage> readUnit(std::int64_t index, TextBudget& budget,
                                          const WindowBudget& window) override {
        const PDFDocument::InterruptCheck interrupted = [&window] { return window.interrupted(); };
        try {
            return readPage(static_cast<int>(index), budget, interrupted);
        } catch (const PDFPageInterrupted&) {
            throw UnitInterrupted();
        } catch (const OCRInterrupted&) {
            throw UnitInterrupted();
        } catch (const PDFPageTextTooLarge&) {
            budget.exhaust(); // its text is only laid out whole: none of it is kept
            return std::nullopt;
        }
    }

private:
    std::optional<ExtractedPage> readPage(int index, const TextBudget& budget,
                                          const PDFDocument::InterruptCheck& interrupted) {
        const auto text = document_->pageText(index, interrupted, budget.left());
        if (!text) {
            return std::nullopt;
        }
        std::string pageText = trimmed(*text);
        if (static_cast<std::int64_t>(graphemeCount(pageText)) >= pdfOCRThreshold) {
            return ExtractedPage{index + 1, std::move(pageText), "pdf-text"};
        }
        const auto bitmap =
            document_->renderPage(index, pdfRenderScale, maximumPageRenderPixels, interrupted);
        if (!bitmap) {
            return std::nullopt;
        }
        try {
            std::string recognized = trimmed(ocr_.recognizeText(*bitmap, interrupted));
            if (!recognized.empty()) {
                return ExtractedPage{index + 1, std::move(recognized), "ocr"};
            }
        } catch (const OCRInterrupted&) {
            throw; // stopped with the page, not unreadable
        } catch (const OCRError&) {
            // A page the recogniser cannot read is left out; the others go on.
        }
        return std::nullopt;
    }

    OCR& ocr_;
    std::unique_ptr<PDFDocument> document_;
    std::int64_t count_;
};

} // namespace

std::unique_ptr<DocumentSource> openPDFSource(OCR& ocr, const std::filesystem::path& file) {
    return std::make_unique<PDFSource>(ocr, openPDF(file));
}

std::int64_t pdfPageCount(const std::filesystem::path& file) {
    return openPDF(file)->pageCount();
}

ExtractedDocument extractPDFText(OCR& ocr, const std::filesystem::path& file, const PageWindow& window,
                                 bool allowEmptyWindow) {
    const auto source = openPDFSource(ocr, file);
    ExtractedWindow read = source->read(window);
    if (!read.document.pages.empty()) {
        return std::move(read.document);
    }
    if (allowEmptyWindow && read.end < source->unitCount()) {
        return {};
    }
    throw ChatAttachmentError::extractionFailed("no text extracted from PDF");
}

std::string readUTF8File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "could not read " + file.string());
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::system_error(EIO, std::generic_category(), "could not read " + file.string());
    }
    if (!isValidUtf8(bytes)) {
        throw ChatAttachmentError::unreadableFile("file is not valid UTF-8");
    }
    return bytes;
}

std::unique_ptr<SegmentedTextSource> openPlainTextSource(const std::filesystem::path& file) {
    return std::make_unique<SegmentedTextSource>(readUTF8File(file), "plain-text");
}

ExtractedDocument readUTF8Text(const std::filesystem::path& file, const PageWindow& window) {
    if (window.whole) {
        return ExtractedDocument({ExtractedPage{1, readUTF8File(file), "plain-text"}});
    }
    return openPlainTextSource(file)->read(window).document;
}

} // namespace kelvor
