#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

class MemoryRepository;

// What a chat turn asks the attachment indexer: the turn's attachment
// context, and one more indexing window of the thread's incomplete files.
// Implementations are thread-safe.
class ChatTurnAttachments {
public:
    struct TurnContext {
        // Stored with the user message: empty, or {"attachments": [...]}.
        nlohmann::json metadata = nlohmann::json::object();
        // Told to the model as a system message before the user message.
        std::optional<std::string> contextText;
    };

    virtual ~ChatTurnAttachments() = default;

    // Starts, in the background, one more window of every incomplete attachment.
    virtual void scheduleExtension(const std::string& sessionID) = 0;
    // Checks the referenced attachments and builds the turn's context. Throws
    // ChatError (attachmentNotFound, attachmentSessionMismatch,
    // attachmentsNotReady) and the repository's errors.
    virtual TurnContext turnAttachmentContext(const std::vector<std::string>& attachmentIDs,
                                              const std::string& sessionID, MemoryRepository& repository,
                                              bool reminderWanted) = 0;
};

} // namespace kelvor
