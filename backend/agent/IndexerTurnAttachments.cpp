#include "agent/IndexerTurnAttachments.h"

#include "agent/ChatEvent.h"
#include "attachments/AttachmentReferenceError.h"
#include "attachments/ChatAttachmentIndexer.h"

namespace kelvor {

IndexerTurnAttachments::IndexerTurnAttachments(std::shared_ptr<ChatAttachmentIndexer> indexer)
    : indexer_(std::move(indexer)) {}

void IndexerTurnAttachments::scheduleExtension(const std::string& sessionID) {
    indexer_->scheduleExtension(sessionID);
}

ChatTurnAttachments::TurnContext
IndexerTurnAttachments::turnAttachmentContext(const std::vector<std::string>& attachmentIDs,
                                              const std::string& sessionID, MemoryRepository& repository,
                                              bool reminderWanted) {
    try {
        const auto context = ChatAttachmentIndexer::turnAttachmentContext(attachmentIDs, sessionID,
                                                                          repository, reminderWanted);
        return TurnContext{context.metadata, context.contextText};
    } catch (const AttachmentReferenceError& error) {
        const auto& ids = error.attachmentIDs();
        const std::string first = ids.empty() ? std::string() : ids.front();
        switch (error.errorCase()) {
        case AttachmentReferenceError::Case::attachmentsNotReady:
            throw ChatError::attachmentsNotReady(ids);
        case AttachmentReferenceError::Case::attachmentNotFound:
            throw ChatError::attachmentNotFound(first);
        case AttachmentReferenceError::Case::attachmentSessionMismatch:
            throw ChatError::attachmentSessionMismatch(first);
        }
        throw;
    }
}

} // namespace kelvor
