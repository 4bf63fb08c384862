#include "chat/session/ChatMessageRecords.h"

#include "chat/streaming/ToolVocabulary.h"
#include "inference/ChatTimestamp.h"
#include "inference/Vocabulary.h"
#include "platform/random/SecureRandom.h"
#include "store/ChatRecords.h"
#include "util/Text.h"

namespace kelvor::app {

std::string newChatMessageID() {
    return randomUuid().upperText();
}

ChatMessage newChatMessage(ChatMessage::Role role, std::string content,
                           std::chrono::system_clock::time_point timestamp,
                           std::vector<ChatMessageAttachment> attachments,
                           std::vector<ChatMessage::ToolStep> toolSteps) {
    return {newChatMessageID(),   role,        std::move(content), timestamp, std::move(attachments),
            std::move(toolSteps), std::nullopt};
}

bool isFinalAttachmentStatus(std::string_view status) {
    return status == "ready" || status == "failed";
}

bool isReadyAttachmentStatus(std::string_view status) {
    return status == "ready";
}

ChatAttachmentItem attachmentItem(const ChatAttachment& row) {
    return {
        .id = row.id,
        .fileName = row.fileName,
        .status = row.status,
        .lastError = row.lastError,
        .localPath = row.localPath,
        .mimeType = row.mimeType,
        .byteSize = row.byteSize,
        .indexComplete = row.indexComplete,
    };
}

ChatAttachmentItem failedAttachmentItem(std::string fileName, std::string message) {
    return {
        .id = randomUuid().upperText(),
        .fileName = std::move(fileName),
        .status = "failed",
        .lastError = std::move(message),
        .localPath = "",
        .mimeType = std::nullopt,
        .byteSize = 0,
        .indexComplete = true,
    };
}

ChatMessageAttachment messageAttachment(const ChatAttachmentItem& item) {
    return {item.id, item.fileName, item.localPath, item.mimeType, item.byteSize};
}

ChatMessageAttachment messageAttachment(const ChatAttachmentRef& reference) {
    return {reference.id, reference.fileName, reference.localPath, reference.mimeType, reference.byteSize};
}

ChatAttachmentRef attachmentRef(const ChatAttachmentItem& item) {
    return {item.id, item.fileName, item.localPath, item.mimeType, item.byteSize};
}

ChatMessage::ToolStep toolStep(const StreamingToolStep& step) {
    return {step.toolName, step.label, step.detail};
}

std::vector<ChatMessage> hydrateMessages(const std::vector<kelvor::ChatMessage>& rows,
                                         std::chrono::system_clock::time_point now) {
    std::vector<ChatMessage> result;
    std::vector<ChatMessage::ToolStep> pending;
    const auto attachPendingToolSteps = [&] {
        if (pending.empty()) {
            return;
        }
        for (auto message = result.rbegin(); message != result.rend(); ++message) {
            if (message->role == ChatMessage::Role::assistant) {
                message->toolSteps.insert(message->toolSteps.end(), pending.begin(), pending.end());
                break;
            }
        }
        pending.clear();
    };
    for (const kelvor::ChatMessage& row : rows) {
        const auto timestamp = ChatTimestamp::parse(row.createdAt).value_or(now);
        if (row.role == "user") {
            attachPendingToolSteps();
            std::vector<ChatMessageAttachment> attachments;
            for (const ChatAttachmentRef& reference : row.attachmentRefs) {
                attachments.push_back(messageAttachment(reference));
            }
            result.push_back(
                newChatMessage(ChatMessage::Role::user, row.content, timestamp, std::move(attachments)));
        } else if (row.role == "tool") {
            const std::string name = row.name.value_or("");
            pending.push_back({name, toolPastLabel(name), toolResultSummary(row.content)});
        } else if (row.role == "assistant") {
            if (trimmedView(row.content).empty()) {
                continue; // a row that only called tools keeps its steps pending
            }
            result.push_back(newChatMessage(ChatMessage::Role::assistant, row.content, timestamp, {},
                                            std::exchange(pending, {})));
        }
    }
    attachPendingToolSteps();
    return result;
}

} // namespace kelvor::app
