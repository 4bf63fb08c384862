#pragma once

#include "attachments/extract/DocumentSource.h"
#include "platform/ocr/OCR.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kelvor {

// The whole text of any supported file: PDF, Office Open XML, image (one
// "ocr" page, possibly empty) or plain text (one "plain-text" page). Other
// kinds fail with ChatAttachmentError::unsupportedFileType naming the
// extension, else the MIME type, else "unknown". The extractors' errors pass
// through unchanged.
ExtractedDocument extractDocumentText(OCR& ocr, const std::filesystem::path& file,
                                      const std::optional<std::string>& mimeType);

// The documents read in windows, opened once: PDF pages, Office units, and
// 2800-character segments of plain text. nullptr for other kinds. Throws as
// their extractors; keeps a reference to `ocr`.
std::unique_ptr<DocumentSource> openDocumentSource(OCR& ocr, const std::filesystem::path& file,
                                                   const std::optional<std::string>& mimeType);

} // namespace kelvor
