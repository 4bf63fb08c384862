#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// A file sent with a user message: the stored attachment's id and its copy on
// disk. A plain value.
struct ChatMessageAttachment {
    std::string id;
    std::string fileName;
    std::string localPath;
    std::optional<std::string> mimeType;
    std::int64_t byteSize = 0;

    friend bool operator==(const ChatMessageAttachment&, const ChatMessageAttachment&) = default;
};

// An attachment waiting in the composer while it is indexed. "ready" and
// "failed" are its final statuses; any other text counts as still processing.
struct ChatAttachmentItem {
    std::string id;
    std::string fileName;
    std::string status;
    std::optional<std::string> lastError;
    std::string localPath;
    std::optional<std::string> mimeType;
    std::int64_t byteSize = 0;
    bool indexComplete = false;

    friend bool operator==(const ChatAttachmentItem&, const ChatAttachmentItem&) = default;
};

// A displayed message of a chat (or a meeting transcript line). A plain value:
// copies share nothing.
struct ChatMessage {
    enum class Role { user, assistant };

    // A tool the agent ran before an answer.
    struct ToolStep {
        std::string toolName;
        std::string label;
        std::optional<std::string> detail;

        friend bool operator==(const ToolStep&, const ToolStep&) = default;
    };

    std::string id;
    Role role = Role::user;
    std::string content;
    std::chrono::system_clock::time_point timestamp;
    std::vector<ChatMessageAttachment> attachments;
    std::vector<ToolStep> toolSteps;
    std::optional<std::string> speakerLabel;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

} // namespace kelvor::app
