#pragma once

#include "store/SQLValue.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelvor {

// One row of chat_sessions: a chat thread.
struct ChatSession {
    std::string id;
    std::optional<std::string> title;
    std::optional<std::string> pinnedAt;
    std::string createdAt;
    std::string updatedAt;

    static ChatSession fromRow(const Row& row);
    friend bool operator==(const ChatSession&, const ChatSession&) = default;
};

// One row of chat_messages.
struct ChatMessageRow {
    std::int64_t id = 0;
    std::string sessionID;
    std::string role;
    std::string content;
    std::optional<std::string> toolName;
    nlohmann::json metadata = nlohmann::json::object();
    std::string createdAt;

    static ChatMessageRow fromRow(const Row& row);
    friend bool operator==(const ChatMessageRow&, const ChatMessageRow&) = default;
};

// One row of chat_compactions: the synopsis of a thread up to a watermark.
struct ChatCompactionRow {
    std::string sessionID;
    std::string summary;
    std::int64_t uptoMessageID = 0;
    std::string createdAt;

    static ChatCompactionRow fromRow(const Row& row);
    friend bool operator==(const ChatCompactionRow&, const ChatCompactionRow&) = default;
};

// One row of chat_attachments: a file attached to a thread.
struct ChatAttachment {
    std::string id;
    std::string sessionID;
    std::string fileName;
    std::optional<std::string> mimeType;
    std::string localPath;
    std::int64_t byteSize = 0;
    std::int64_t extractedCharCount = 0;
    std::optional<std::string> extractedText;
    double fileModifiedAt = 0.0;
    std::string status = "pending";
    std::optional<std::string> lastError;
    std::optional<std::int64_t> pdfPageCount;
    std::int64_t pdfPagesIndexed = 0;
    // The one flag that defaults to true, like its column.
    bool indexComplete = true;
    std::string createdAt;
    std::string updatedAt;

    static ChatAttachment fromRow(const Row& row);
    // The attachment half of a chunk-search row, whose statement renames some
    // attachment columns (att_id, att_status, att_created_at, att_updated_at).
    static ChatAttachment fromJoinedRow(const Row& row);
    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// One row of chat_attachment_chunks.
struct ChatAttachmentChunk {
    std::int64_t id = 0;
    std::string attachmentID;
    std::int64_t chunkIndex = 0;
    std::optional<std::int64_t> pageNumber;
    std::string text;

    static ChatAttachmentChunk fromRow(const Row& row);
    friend bool operator==(const ChatAttachmentChunk&, const ChatAttachmentChunk&) = default;
};

// One result of the attachment-chunk search.
struct AttachmentChunkSearchHit {
    ChatAttachmentChunk chunk;
    ChatAttachment attachment;
    double score = 0.0;
    std::optional<std::int64_t> vecRank;
    std::optional<std::int64_t> ftsRank;

    friend bool operator==(const AttachmentChunkSearchHit&, const AttachmentChunkSearchHit&) = default;
};

} // namespace kelvor
