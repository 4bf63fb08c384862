#include "inference/Vocabulary.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

namespace {

bool textsEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return nfcEqual(*a, *b);
}

} // namespace

bool operator==(const ChatAttachmentRef& a, const ChatAttachmentRef& b) {
    return nfcEqual(a.id, b.id) && nfcEqual(a.fileName, b.fileName) && nfcEqual(a.localPath, b.localPath) &&
           textsEqual(a.mimeType, b.mimeType) && a.byteSize == b.byteSize;
}

bool operator==(const ChatMessage& a, const ChatMessage& b) {
    return nfcEqual(a.role, b.role) && nfcEqual(a.content, b.content) &&
           textsEqual(a.toolCallID, b.toolCallID) && textsEqual(a.name, b.name) &&
           textsEqual(a.createdAt, b.createdAt) && a.attachmentRefs == b.attachmentRefs &&
           textsEqual(a.rawAssistantText, b.rawAssistantText) && a.messageID == b.messageID;
}

bool operator==(const ToolCall& a, const ToolCall& b) {
    return nfcEqual(a.name, b.name) && jsonDictionariesEqual(a.arguments, b.arguments);
}

bool operator==(const LLMResponse& a, const LLMResponse& b) {
    return textsEqual(a.content, b.content) && textsEqual(a.thinking, b.thinking) &&
           a.toolCalls == b.toolCalls;
}

bool operator==(const AgentTurnChunk& a, const AgentTurnChunk& b) {
    if (a.kind_ != b.kind_) {
        return false;
    }
    return a.kind_ == AgentTurnChunk::Kind::toolCall ? a.call_ == b.call_ : nfcEqual(a.text_, b.text_);
}

} // namespace kelvor
