#include "attachments/ChatAttachmentError.h"

#include "util/ByteCount.h"

namespace kelvor {

ChatAttachmentError::ChatAttachmentError(Case errorCase, std::int64_t byteSize, std::string payload,
                                         const std::string& message)
    : Error(message), case_(errorCase), byteSize_(byteSize), payload_(std::move(payload)) {}

ChatAttachmentError ChatAttachmentError::fileTooLarge(std::int64_t byteSize) {
    return {Case::fileTooLarge,
            byteSize,
            {},
            "This file is too large (" + formatFileByteCount(byteSize) +
                "). Kelvor supports attachments up to " + formatFileByteCount(maximumFileSize) + "."};
}

ChatAttachmentError ChatAttachmentError::unsupportedFileType(std::string type) {
    std::string message = "Unsupported file type (" + type +
                          "). Try PDF, Office (Word/Excel/PowerPoint), image, or plain-text files.";
    return {Case::unsupportedFileType, 0, std::move(type), message};
}

ChatAttachmentError ChatAttachmentError::extractionFailed(std::string reason) {
    std::string message = "Couldn't process this file: " + reason;
    return {Case::extractionFailed, 0, std::move(reason), message};
}

ChatAttachmentError ChatAttachmentError::unreadableFile(std::string reason) {
    std::string message = "Couldn't read this file: " + reason;
    return {Case::unreadableFile, 0, std::move(reason), message};
}

ChatAttachmentError ChatAttachmentError::invalidIdentifier(std::string identifier) {
    std::string message = "Invalid attachment or chat identifier: " + identifier;
    return {Case::invalidIdentifier, 0, std::move(identifier), message};
}

} // namespace kelvor
