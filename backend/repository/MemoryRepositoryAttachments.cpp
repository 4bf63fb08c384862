#include "platform/random/SecureRandom.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "repository/RepositoryRows.h"
#include "store/RepositoryError.h"
#include "store/RowDecoding.h"
#include "store/Timestamps.h"
#include "util/Uuid.h"

namespace kelvor {

namespace {

using repository_rows::nullable;
using rowdecoding::decodeAll;
using rowdecoding::decodeFirst;

constexpr const char* attachmentByIdSQL = "SELECT * FROM chat_attachments WHERE id = ?";
constexpr const char* chunkByIdSQL = "SELECT * FROM chat_attachment_chunks WHERE id = ?";

void requireValidStatus(const std::string& status) {
    if (!MemoryRepository::validAttachmentStatuses().contains(status)) {
        throw RepositoryError::invalidChatAttachmentStatus(status);
    }
}

// The SET list and its values of an attachment update, in column order after
// the updated_at stamp; no assignment when the update sets no field.
struct Assignments {
    std::vector<std::string> columns{"updated_at = datetime('now')"};
    std::vector<SQLValue> values;
    bool any = false;

    template <typename T> void add(const char* assignment, const std::optional<T>& field) {
        if (field) {
            columns.emplace_back(assignment);
            if constexpr (requires { field->has_value(); }) {
                values.push_back(nullable(*field));
            } else {
                values.emplace_back(*field);
            }
            any = true;
        }
    }
};

std::string joinedList(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += text.empty() ? part : ", " + part;
    }
    return text;
}

} // namespace

const std::set<std::string>& MemoryRepository::validAttachmentStatuses() {
    static const std::set<std::string> statuses{"pending",   "extracting", "chunking",
                                                "embedding", "ready",      "failed"};
    return statuses;
}

ChatAttachment MemoryRepository::insertChatAttachment(
    const std::optional<std::string>& id, const std::string& sessionID, const std::string& fileName,
    const std::optional<std::string>& mimeType, const std::string& localPath, std::int64_t byteSize,
    std::int64_t extractedCharCount, const std::optional<std::string>& extractedText, double fileModifiedAt,
    const std::string& status) {
    requireValidStatus(status);
    const std::string attachmentID = id ? *id : randomUuid().upperText();
    const std::string now = isoTimestamp(clock_->now());
    transaction([&](Transaction& tx) {
        tx.run(
            "INSERT INTO chat_attachments\n"
            "(id, session_id, file_name, mime_type, local_path, byte_size, extracted_char_count,\n"
            "extracted_text, file_modified_at, status, pdf_page_count, pdf_pages_indexed, index_complete,\n"
            "created_at, updated_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 0, 1, ?, ?)",
            {attachmentID, sessionID, fileName, nullable(mimeType), localPath, SQLValue::integer(byteSize),
             SQLValue::integer(extractedCharCount), nullable(extractedText), SQLValue::real(fileModifiedAt),
             status, now, now});
    });
    auto attachment = chatAttachment(attachmentID);
    if (!attachment) {
        throw RepositoryError::chatAttachmentNotFound(attachmentID);
    }
    return std::move(*attachment);
}

namespace {

// The assignments of an update; none when it sets no field.
Assignments attachmentAssignments(const MemoryRepository::ChatAttachmentUpdate& update) {
    Assignments set;
    set.add("status = ?", update.status);
    set.add("extracted_char_count = ?", update.extractedCharCount);
    set.add("extracted_text = ?", update.extractedText);
    set.add("byte_size = ?", update.byteSize);
    set.add("file_modified_at = ?", update.fileModifiedAt);
    set.add("last_error = ?", update.lastError);
    set.add("pdf_page_count = ?", update.pdfPageCount);
    set.add("pdf_pages_indexed = ?", update.pdfPagesIndexed);
    if (update.indexComplete) {
        set.add("index_complete = ?", std::optional<std::int64_t>(*update.indexComplete ? 1 : 0));
    }
    return set;
}

void applyAttachmentUpdate(MemoryRepository::Transaction& tx, const std::string& attachmentID,
                           Assignments set) {
    if (set.any) {
        set.values.emplace_back(attachmentID);
        tx.run("UPDATE chat_attachments\nSET " + joinedList(set.columns) + "\nWHERE id = ?", set.values);
    }
}

} // namespace

std::optional<ChatAttachment> MemoryRepository::updateChatAttachment(const std::string& attachmentID,
                                                                     const ChatAttachmentUpdate& update) {
    if (update.status) {
        requireValidStatus(*update.status);
    }
    Assignments set = attachmentAssignments(update);
    if (set.any) {
        transaction([&](Transaction& tx) { applyAttachmentUpdate(tx, attachmentID, std::move(set)); });
    }
    return chatAttachment(attachmentID);
}

std::optional<ChatAttachment> MemoryRepository::chatAttachment(const std::string& attachmentID) {
    return withDatabase([&](Database& db) {
        return decodeFirst<ChatAttachment>(db.query(attachmentByIdSQL, {attachmentID}));
    });
}

std::vector<ChatAttachment> MemoryRepository::chatAttachments(const std::string& sessionID) {
    return withDatabase([&](Database& db) {
        return decodeAll<ChatAttachment>(
            db.query("SELECT * FROM chat_attachments WHERE session_id = ? ORDER BY created_at ASC, id ASC",
                     {sessionID}));
    });
}

std::vector<std::string> MemoryRepository::readyAttachmentIDs(const std::string& sessionID) {
    return withDatabase([&](Database& db) {
        return repository_rows::textColumn(db.query("SELECT id FROM chat_attachments\n"
                                                    "WHERE session_id = ? AND status = 'ready'\n"
                                                    "ORDER BY created_at ASC, id ASC",
                                                    {sessionID}),
                                           "id");
    });
}

bool MemoryRepository::deleteChatAttachment(const std::string& attachmentID) {
    return transaction([&](Transaction& tx) {
        if (tx.query("SELECT id FROM chat_attachments WHERE id = ?", {attachmentID}).empty()) {
            return false;
        }
        deleteAttachmentChunks(tx, attachmentID);
        tx.run("DELETE FROM chat_attachments WHERE id = ?", {attachmentID});
        return true;
    });
}

std::int64_t MemoryRepository::insertAttachmentChunk(Transaction& tx, const std::string& attachmentID,
                                                     const ChatAttachmentChunkInput& chunk) {
    tx.run("INSERT INTO chat_attachment_chunks (attachment_id, chunk_index, page_number, text)\n"
           "VALUES (?, ?, ?, ?)",
           {attachmentID, SQLValue::integer(chunk.chunkIndex), nullable(chunk.pageNumber), chunk.text});
    const std::int64_t chunkID = tx.lastInsertRowID();
    tx.run("INSERT INTO fts_chat_attachment_chunks (chunk_id, attachment_id, searchable_text)\n"
           "VALUES (?, ?, ?)",
           {SQLValue::integer(chunkID), attachmentID, chunk.text});
    return chunkID;
}

std::vector<ChatAttachmentChunk> MemoryRepository::insertAttachmentChunks(
    const std::string& attachmentID, const std::vector<ChatAttachmentChunkInput>& chunks,
    std::stop_token stop, const std::optional<ChatAttachmentUpdate>& alongWith) {
    if (alongWith && alongWith->status) {
        requireValidStatus(*alongWith->status);
    }
    if (!chatAttachment(attachmentID)) {
        throw RepositoryError::chatAttachmentNotFound(attachmentID);
    }
    // Every vector first, with no transaction open while the model works.
    std::vector<Blob> embeddings;
    embeddings.reserve(chunks.size());
    for (const ChatAttachmentChunkInput& input : chunks) {
        embeddings.push_back(embeddingBlob(embed(input.text, stop)));
    }
    return transaction([&](Transaction& tx) {
        // The attachment may have gone while the model worked: nothing of it is stored then.
        if (tx.query("SELECT id FROM chat_attachments WHERE id = ?", {attachmentID}).empty()) {
            throw RepositoryError::chatAttachmentNotFound(attachmentID);
        }
        std::vector<ChatAttachmentChunk> stored;
        stored.reserve(chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::int64_t chunkID = insertAttachmentChunk(tx, attachmentID, chunks[i]);
            tx.run("INSERT INTO vec_chat_attachment_chunks (chunk_id, embedding) VALUES (?, ?)",
                   {SQLValue::integer(chunkID), SQLValue::blob(embeddings[i])});
            stored.push_back(
                ChatAttachmentChunk::fromRow(tx.query(chunkByIdSQL, {SQLValue::integer(chunkID)}).front()));
        }
        if (alongWith) {
            applyAttachmentUpdate(tx, attachmentID, attachmentAssignments(*alongWith));
        }
        return stored;
    });
}

std::optional<ChatAttachmentChunk> MemoryRepository::attachmentChunk(std::int64_t chunkID) {
    return withDatabase([&](Database& db) {
        return decodeFirst<ChatAttachmentChunk>(db.query(chunkByIdSQL, {SQLValue::integer(chunkID)}));
    });
}

std::vector<ChatAttachmentChunk> MemoryRepository::attachmentChunks(const std::string& attachmentID) {
    return withDatabase([&](Database& db) {
        return decodeAll<ChatAttachmentChunk>(
            db.query("SELECT * FROM chat_attachment_chunks WHERE attachment_id = ? ORDER BY chunk_index ASC",
                     {attachmentID}));
    });
}

std::int64_t MemoryRepository::countAttachmentChunks(const std::string& attachmentID) {
    return withDatabase([&](Database& db) {
        return repository_rows::firstInteger(
            db.query("SELECT COUNT(*) AS c FROM chat_attachment_chunks WHERE attachment_id = ?",
                     {attachmentID}),
            "c");
    });
}

void MemoryRepository::deleteAttachmentChunks(Transaction& tx, const std::string& attachmentID) {
    const std::vector<std::int64_t> ids = repository_rows::integerColumn(
        tx.query("SELECT id FROM chat_attachment_chunks WHERE attachment_id = ?", {attachmentID}), "id");
    if (!ids.empty()) {
        const std::string list = search_support::placeholderList(ids.size());
        const std::vector<SQLValue> values = repository_rows::bindings(ids);
        tx.run("DELETE FROM vec_chat_attachment_chunks WHERE chunk_id IN (" + list + ")", values);
        tx.run("DELETE FROM fts_chat_attachment_chunks WHERE chunk_id IN (" + list + ")", values);
    }
    tx.run("DELETE FROM chat_attachment_chunks WHERE attachment_id = ?", {attachmentID});
}

void MemoryRepository::clearAttachmentChunks(const std::string& attachmentID) {
    transaction([&](Transaction& tx) { deleteAttachmentChunks(tx, attachmentID); });
}

void MemoryRepository::deleteSessionAttachmentChunks(Transaction& tx, const std::string& sessionID) {
    for (const std::string& attachmentID : repository_rows::textColumn(
             tx.query("SELECT id FROM chat_attachments WHERE session_id = ? ORDER BY created_at ASC, id ASC",
                      {sessionID}),
             "id")) {
        deleteAttachmentChunks(tx, attachmentID);
    }
}

} // namespace kelvor
