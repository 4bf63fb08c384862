#include "attachments/AttachmentReferenceError.h"

namespace kelvor {

AttachmentReferenceError::AttachmentReferenceError(Case errorCase, std::vector<std::string> ids,
                                                   const std::string& message)
    : Error(message), case_(errorCase), ids_(std::move(ids)) {}

AttachmentReferenceError
AttachmentReferenceError::attachmentsNotReady(std::vector<std::string> attachmentIDs) {
    std::string message = "attachments not ready: ";
    for (std::size_t i = 0; i < attachmentIDs.size(); ++i) {
        message += (i > 0 ? ", " : "") + attachmentIDs[i];
    }
    return {Case::attachmentsNotReady, std::move(attachmentIDs), message};
}

AttachmentReferenceError AttachmentReferenceError::attachmentNotFound(std::string attachmentID) {
    const std::string message = "attachment not found: " + attachmentID;
    return {Case::attachmentNotFound, {std::move(attachmentID)}, message};
}

AttachmentReferenceError AttachmentReferenceError::attachmentSessionMismatch(std::string attachmentID) {
    const std::string message = "attachment does not belong to this chat session: " + attachmentID;
    return {Case::attachmentSessionMismatch, {std::move(attachmentID)}, message};
}

} // namespace kelvor
