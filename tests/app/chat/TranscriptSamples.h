#pragma once

#include "chat/ChatMessage.h"

#include <chrono>
#include <string>
#include <vector>

namespace kelvor::app::testing {

// Messages of a transcript, one field at a time.
inline ChatMessage userMessage(std::string id, std::string text,
                               std::vector<ChatMessageAttachment> attachments = {}) {
    ChatMessage message;
    message.id = std::move(id);
    message.role = ChatMessage::Role::user;
    message.content = std::move(text);
    message.attachments = std::move(attachments);
    // 17 December 2026, 09:30 UTC.
    message.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1797499800));
    return message;
}

inline ChatMessage assistantMessage(std::string id, std::string text,
                                    std::vector<ChatMessage::ToolStep> steps = {}) {
    ChatMessage message;
    message.id = std::move(id);
    message.role = ChatMessage::Role::assistant;
    message.content = std::move(text);
    message.toolSteps = std::move(steps);
    message.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1797499860));
    return message;
}

// An attachment whose stored copy may not exist (its chip then shows the
// file kind's symbol).
inline ChatMessageAttachment attachment(std::string id, std::string fileName, std::int64_t byteSize,
                                        std::string localPath = "/nonexistent/file") {
    return {std::move(id), std::move(fileName), std::move(localPath), std::nullopt, byteSize};
}

} // namespace kelvor::app::testing
