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

} // namespace

std::int64_t pdfPageCount(const std::filesystem::path& file) {
    return openPDF(file)->pageCount();
}

ExtractedDocument extractPDFText(OCR& ocr, const std::filesystem::path& file, const PageWindow& window,
                                 bool allowEmptyWindow) {
    const auto document = openPDF(file);
    const std::int64_t count = document->pageCount();
    const PageWindow::Range range = window.clamped(count);
    std::vector<ExtractedPage> pages;
    for (std::int64_t index = range.begin; index < range.end; ++index) {
        const auto text = document->pageText(static_cast<int>(index));
        if (!text) {
            continue;
        }
        std::string pageText = trimmed(*text);
        if (static_cast<std::int64_t>(graphemeCount(pageText)) >= pdfOCRThreshold) {
            pages.push_back(ExtractedPage{index + 1, std::move(pageText), "pdf-text"});
            continue;
        }
        const auto bitmap =
            document->renderPage(static_cast<int>(index), pdfRenderScale, maximumPageRenderPixels);
        if (!bitmap) {
            continue;
        }
        try {
            std::string recognized = recognizeText(ocr, *bitmap);
            if (!recognized.empty()) {
                pages.push_back(ExtractedPage{index + 1, std::move(recognized), "ocr"});
            }
        } catch (const OCRError&) {
            // A page the recogniser cannot read is left out; the others go on.
        }
    }
    if (!pages.empty()) {
        return ExtractedDocument(std::move(pages));
    }
    if (allowEmptyWindow && range.end < count) {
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

ExtractedDocument readUTF8Text(const std::filesystem::path& file, const PageWindow& window) {
    std::string text = readUTF8File(file);
    if (window.whole) {
        return ExtractedDocument({ExtractedPage{1, std::move(text), "plain-text"}});
    }
    return ExtractedDocument(segmentTextPages(text, window, "plain-text"));
}

} // namespace kelvor
