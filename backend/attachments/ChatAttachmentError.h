#pragma once

#include "util/Error.h"

#include <cstdint>
#include <string>

namespace kelvor {

// The errors of the attachments subsystem; what() is the sentence the user
// sees in the composer and the text stored as an attachment's last error.
class ChatAttachmentError : public Error {
public:
    enum class Case {
        fileTooLarge,
        unsupportedFileType,
        extractionFailed,
        unreadableFile,
        // An attachment or chat id that is not a UUID; such ids never become paths.
        invalidIdentifier,
    };

    static constexpr std::int64_t maximumFileSize = 41'943'040;

    static ChatAttachmentError fileTooLarge(std::int64_t byteSize);
    static ChatAttachmentError unsupportedFileType(std::string type);
    static ChatAttachmentError extractionFailed(std::string reason);
    static ChatAttachmentError unreadableFile(std::string reason);
    static ChatAttachmentError invalidIdentifier(std::string identifier);

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The byte size of fileTooLarge (0 for the other cases).
    [[nodiscard]] std::int64_t byteSize() const noexcept { return byteSize_; }
    // The text payload of the other cases (empty for fileTooLarge).
    [[nodiscard]] const std::string& payload() const noexcept { return payload_; }

    friend bool operator==(const ChatAttachmentError& a, const ChatAttachmentError& b) {
        return a.case_ == b.case_ && a.byteSize_ == b.byteSize_ && a.payload_ == b.payload_;
    }

private:
    ChatAttachmentError(Case errorCase, std::int64_t byteSize, std::string payload,
                        const std::string& message);

    Case case_;
    std::int64_t byteSize_;
    std::string payload_;
};

} // namespace kelvor
