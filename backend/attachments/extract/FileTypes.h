#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// The three Office Open XML kinds.
enum class OOXMLKind { docx, xlsx, pptx };

// The file's extension without the dot, lower-cased; empty when it has none.
std::string lowercasedExtension(const std::filesystem::path& file);

bool isTextFileExtension(std::string_view lowercasedExtension);
bool isImageFileExtension(std::string_view lowercasedExtension);

bool isPDFAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType);
bool isPlainTextAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType);
// An image extension, or a MIME type beginning "image/".
bool isImageAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType);

std::optional<OOXMLKind> officeKindByExtension(std::string_view lowercasedExtension);
std::optional<OOXMLKind> officeKindByMIMEType(std::string_view mimeType);
// By extension, else by MIME type.
std::optional<OOXMLKind> officeKindOf(const std::filesystem::path& file,
                                      const std::optional<std::string>& mimeType);

} // namespace kelvor
