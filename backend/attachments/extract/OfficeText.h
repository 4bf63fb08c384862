#pragma once

#include "attachments/extract/DocumentSource.h"
#include "attachments/extract/FileTypes.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// The text of an Office Open XML file over a window of units: Word 2800-
// character segments, one page per sheet (a Markdown table) or per slide
// (with its speaker notes). Throws ChatAttachmentError: unreadableFile
// "could not open Office file (not a valid archive)", extractionFailed for a
// missing or malformed required part, for a damaged entry or one that
// unpacks beyond the archive limits, and for a sheet or table of more than two
// million cells. Nothing extracted gives an empty document.
ExtractedDocument extractOfficeText(const std::filesystem::path& file, OOXMLKind kind,
                                    const PageWindow& window);

// An Office file opened once, read unit by unit with the rules above: a Word
// body is parsed at once and kept as text; a workbook keeps its shared
// strings and sheet list, a presentation its slide list, and each reads a
// sheet or slide at a time from the open archive. Throws as extractOfficeText.
std::unique_ptr<DocumentSource> openOfficeSource(const std::filesystem::path& file, OOXMLKind kind);

// Segments of a Word document, sheets of a workbook, slides of a presentation.
std::int64_t officeUnitCount(const std::filesystem::path& file, OOXMLKind kind);

// A window's text and the document's unit count from one reading of the file
// (a large Word body is parsed once, not once for each).
struct OfficeWindow {
    ExtractedDocument document;
    std::int64_t unitCount = 0;
};
OfficeWindow extractOfficeWindow(const std::filesystem::path& file, OOXMLKind kind, const PageWindow& window);

// Helpers with exact output rules, exposed for their tests. markdownTable
// refuses (extractionFailed) a table of more than two million cells once
// padded to its widest row.
std::string markdownTable(const std::vector<std::vector<std::string>>& rows);
// A cell reference's zero-based column (A1 -> 0, AA10 -> 26); -1 when it has no
// letters or names a column beyond the last one a sheet can have (XFD).
std::int64_t columnIndex(std::string_view cellReference);
std::string resolvePartPath(std::string_view baseFolder, std::string_view target);

} // namespace kelvor
