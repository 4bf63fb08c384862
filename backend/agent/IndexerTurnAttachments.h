#pragma once

#include "agent/ChatTurnAttachments.h"

#include <memory>

namespace kelvor {

class ChatAttachmentIndexer;

// A chat turn's attachments through the attachment indexer; the indexer's
// reference errors reach the turn as the chat's own errors. Thread-safe.
class IndexerTurnAttachments final : public ChatTurnAttachments {
public:
    explicit IndexerTurnAttachments(std::shared_ptr<ChatAttachmentIndexer> indexer);

    void scheduleExtension(const std::string& sessionID) override;
    TurnContext turnAttachmentContext(const std::vector<std::string>& attachmentIDs,
                                      const std::string& sessionID, MemoryRepository& repository,
                                      bool reminderWanted) override;

private:
    std::shared_ptr<ChatAttachmentIndexer> indexer_;
};

} // namespace kelvor
