#pragma once

#include "attachments/extract/ExtractedDocument.h"
#include "platform/ocr/OCR.h"

#include <filesystem>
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

} // namespace kelvor
