#pragma once

#include "chat/ChatMessage.h"
#include "chat/streaming/StreamingDisplayModel.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {
struct ChatAttachment;
struct ChatAttachmentRef;
struct ChatMessage;
} // namespace kelvor

// The only places where the chat's displayed records are made from other
// types: stored attachment rows, failed imports, sent items, stored message
// references, finished tool steps, and a stored history. Pure functions.
namespace kelvor::app {

// A fresh random id for a displayed message (never stored).
std::string newChatMessageID();

// A message of the chat with a fresh id and no speaker label.
ChatMessage newChatMessage(ChatMessage::Role role, std::string content,
                           std::chrono::system_clock::time_point timestamp,
                           std::vector<ChatMessageAttachment> attachments = {},
                           std::vector<ChatMessage::ToolStep> toolSteps = {});

// "ready" and "failed" are final; any other status (also an unknown one)
// counts as still processing.
bool isFinalAttachmentStatus(std::string_view status);
bool isReadyAttachmentStatus(std::string_view status);

// A composer item mirroring a stored attachment row, field by field.
ChatAttachmentItem attachmentItem(const ChatAttachment& row);
// A composer item for an import that failed before anything was stored: a
// fresh id, "failed" with `message`, no path, no type, size 0, index complete.
ChatAttachmentItem failedAttachmentItem(std::string fileName, std::string message);
// The sent attachment of a composer item (status fields dropped).
ChatMessageAttachment messageAttachment(const ChatAttachmentItem& item);
// The sent attachment of a stored message's reference.
ChatMessageAttachment messageAttachment(const ChatAttachmentRef& reference);
// The reference a turn hands the chat service for a ready item.
ChatAttachmentRef attachmentRef(const ChatAttachmentItem& item);
// A stored reply's tool step from a finished step of the streaming display.
ChatMessage::ToolStep toolStep(const StreamingToolStep& step);

// The displayed thread of a stored history (oldest first, every role):
// user rows become user messages, non-blank assistant rows assistant
// messages carrying the tool rows before them; blank assistant rows and
// other roles show nothing. Tool rows left over go to the last answer, or
// are dropped when there is none. An unreadable time reads `now`.
std::vector<ChatMessage> hydrateMessages(const std::vector<kelvor::ChatMessage>& rows,
                                         std::chrono::system_clock::time_point now);

} // namespace kelvor::app
