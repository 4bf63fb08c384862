#pragma once

#include "util/Error.h"

#include <string>
#include <vector>

namespace kelvor {

// Why a chat turn cannot use the attachments its message refers to. The chat
// service reports these as its own attachment errors; the texts are the ones
// the user sees.
class AttachmentReferenceError : public Error {
public:
    enum class Case { attachmentsNotReady, attachmentNotFound, attachmentSessionMismatch };

    static AttachmentReferenceError attachmentsNotReady(std::vector<std::string> attachmentIDs);
    static AttachmentReferenceError attachmentNotFound(std::string attachmentID);
    static AttachmentReferenceError attachmentSessionMismatch(std::string attachmentID);

    [[nodiscard]] Case errorCase() const noexcept { return case_; }
    // The ids concerned (one for the single-attachment cases).
    [[nodiscard]] const std::vector<std::string>& attachmentIDs() const noexcept { return ids_; }

    friend bool operator==(const AttachmentReferenceError& a, const AttachmentReferenceError& b) {
        return a.case_ == b.case_ && a.ids_ == b.ids_;
    }

private:
    AttachmentReferenceError(Case errorCase, std::vector<std::string> ids, const std::string& message);

    Case case_;
    std::vector<std::string> ids_;
};

} // namespace kelvor
