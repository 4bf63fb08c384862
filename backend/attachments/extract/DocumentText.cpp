#include "attachments/extract/DocumentText.h"

#include "attachments/ChatAttachmentError.h"
#include "attachments/extract/FileTypes.h"
#include "attachments/extract/ImageText.h"
#include "attachments/extract/OfficeText.h"
#include "attachments/extract/PdfText.h"

namespace kelvor {

ExtractedDocument extractDocumentText(OCR& ocr, const std::filesystem::path& file,
                                      const std::optional<std::string>& mimeType) {
    if (isPDFAttachment(file, mimeType)) {
        return extractPDFText(ocr, file, PageWindow::all(), false);
    }
    if (const auto kind = officeKindOf(file, mimeType)) {
        return extractOfficeText(file, *kind, PageWindow::all());
    }
    const std::string extension = lowercasedExtension(file);
    if (isImageAttachment(file, mimeType)) {
        return ExtractedDocument({ExtractedPage{1, ocrImageFile(ocr, file), "ocr"}});
    }
    if (isTextFileExtension(extension) || (mimeType && mimeType->starts_with("text/"))) {
        return ExtractedDocument({ExtractedPage{1, readUTF8File(file), "plain-text"}});
    }
    if (!extension.empty()) {
        throw ChatAttachmentError::unsupportedFileType(extension);
    }
    throw ChatAttachmentError::unsupportedFileType(mimeType && !mimeType->empty() ? *mimeType : "unknown");
}

std::unique_ptr<DocumentSource> openDocumentSource(OCR& ocr, const std::filesystem::path& file,
                                                   const std::optional<std::string>& mimeType) {
    if (isPDFAttachment(file, mimeType)) {
        return openPDFSource(ocr, file);
    }
    if (const auto kind = officeKindOf(file, mimeType)) {
        return openOfficeSource(file, *kind);
    }
    if (isPlainTextAttachment(file, mimeType)) {
        return openPlainTextSource(file);
    }
    return nullptr;
}

} // namespace kelvor
