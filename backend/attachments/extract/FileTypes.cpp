#include "attachments/extract/FileTypes.h"

#include <algorithm>
#include <array>

namespace kelvor {

namespace {

constexpr std::array<std::string_view, 25> textFileExtensions{
    "txt", "md", "markdown", "json", "csv", "swift", "py", "js",  "ts", "html", "css", "xml", "yaml",
    "yml", "rs", "go",       "java", "c",   "cpp",   "h",  "hpp", "sh", "rb",   "php", "sql"};

constexpr std::array<std::string_view, 8> imageFileExtensions{"png",  "jpg", "jpeg", "heic",
                                                              "webp", "gif", "tiff", "tif"};

bool contains(const auto& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

} // namespace

std::string lowercasedExtension(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return extension;
}

bool isTextFileExtension(std::string_view extension) {
    return contains(textFileExtensions, extension);
}

bool isImageFileExtension(std::string_view extension) {
    return contains(imageFileExtensions, extension);
}

bool isPDFAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType) {
    return lowercasedExtension(file) == "pdf" || mimeType == "application/pdf";
}

bool isImageAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType) {
    return isImageFileExtension(lowercasedExtension(file)) || (mimeType && mimeType->starts_with("image/"));
}

bool isPlainTextAttachment(const std::filesystem::path& file, const std::optional<std::string>& mimeType) {
    if (isPDFAttachment(file, mimeType) || isImageAttachment(file, mimeType)) {
        return false;
    }
    if (isTextFileExtension(lowercasedExtension(file))) {
        return true;
    }
    return mimeType && mimeType->starts_with("text/");
}

std::optional<OOXMLKind> officeKindByExtension(std::string_view extension) {
    if (extension == "docx") {
        return OOXMLKind::docx;
    }
    if (extension == "xlsx") {
        return OOXMLKind::xlsx;
    }
    if (extension == "pptx") {
        return OOXMLKind::pptx;
    }
    return std::nullopt;
}

std::optional<OOXMLKind> officeKindByMIMEType(std::string_view mimeType) {
    if (mimeType == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") {
        return OOXMLKind::docx;
    }
    if (mimeType == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet") {
        return OOXMLKind::xlsx;
    }
    if (mimeType == "application/vnd.openxmlformats-officedocument.presentationml.presentation") {
        return OOXMLKind::pptx;
    }
    return std::nullopt;
}

std::optional<OOXMLKind> officeKindOf(const std::filesystem::path& file,
                                      const std::optional<std::string>& mimeType) {
    if (auto kind = officeKindByExtension(lowercasedExtension(file))) {
        return kind;
    }
    return mimeType ? officeKindByMIMEType(*mimeType) : std::nullopt;
}

} // namespace kelvor
