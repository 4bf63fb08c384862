#include "store/ChatRecords.h"

#include "store/RowDecoding.h"

namespace kelvor {

namespace col = rowdecoding;

namespace {

// The first of two columns that holds text, else the fallback.
std::string firstText(const Row& row, const std::string& first, const std::string& second,
                      const std::string& fallback = {}) {
    if (auto value = row.string(first)) {
        return *value;
    }
    return col::text(row, second, fallback);
}

} // namespace

ChatSession ChatSession::fromRow(const Row& row) {
    ChatSession session;
    session.id = col::text(row, "id");
    session.title = col::optionalText(row, "title");
    session.pinnedAt = col::optionalText(row, "pinned_at");
    session.createdAt = col::text(row, "created_at");
    session.updatedAt = col::text(row, "updated_at");
    return session;
}

ChatMessageRow ChatMessageRow::fromRow(const Row& row) {
    ChatMessageRow message;
    message.id = col::integer(row, "id");
    message.sessionID = col::text(row, "session_id");
    message.role = col::text(row, "role");
    message.content = col::text(row, "content");
    message.toolName = col::optionalText(row, "tool_name");
    message.metadata = col::jsonObject(row, "metadata_json");
    message.createdAt = col::text(row, "created_at");
    return message;
}

ChatCompactionRow ChatCompactionRow::fromRow(const Row& row) {
    ChatCompactionRow compaction;
    compaction.sessionID = col::text(row, "session_id");
    compaction.summary = col::text(row, "summary");
    compaction.uptoMessageID = col::integer(row, "upto_message_id");
    compaction.createdAt = col::text(row, "created_at");
    return compaction;
}

ChatAttachment ChatAttachment::fromRow(const Row& row) {
    ChatAttachment attachment;
    attachment.id = col::text(row, "id");
    attachment.sessionID = col::text(row, "session_id");
    attachment.fileName = col::text(row, "file_name");
    attachment.mimeType = col::optionalText(row, "mime_type");
    attachment.localPath = col::text(row, "local_path");
    attachment.byteSize = col::integer(row, "byte_size");
    attachment.extractedCharCount = col::integer(row, "extracted_char_count");
    attachment.extractedText = col::optionalText(row, "extracted_text");
    attachment.fileModifiedAt = col::real(row, "file_modified_at");
    attachment.status = col::text(row, "status", "pending");
    attachment.lastError = col::optionalText(row, "last_error");
    attachment.pdfPageCount = col::optionalInteger(row, "pdf_page_count");
    attachment.pdfPagesIndexed = col::integer(row, "pdf_pages_indexed");
    attachment.indexComplete = col::flag(row, "index_complete", true);
    attachment.createdAt = col::text(row, "created_at");
    attachment.updatedAt = col::text(row, "updated_at");
    return attachment;
}

ChatAttachment ChatAttachment::fromJoinedRow(const Row& row) {
    ChatAttachment attachment = fromRow(row);
    attachment.id = firstText(row, "att_id", "attachment_id");
    attachment.status = firstText(row, "att_status", "status", "pending");
    attachment.createdAt = firstText(row, "att_created_at", "created_at");
    attachment.updatedAt = firstText(row, "att_updated_at", "updated_at");
    return attachment;
}

ChatAttachmentChunk ChatAttachmentChunk::fromRow(const Row& row) {
    ChatAttachmentChunk chunk;
    chunk.id = col::integer(row, "id");
    chunk.attachmentID = col::text(row, "attachment_id");
    chunk.chunkIndex = col::integer(row, "chunk_index");
    chunk.pageNumber = col::optionalInteger(row, "page_number");
    chunk.text = col::text(row, "text");
    return chunk;
}

} // namespace kelvor
