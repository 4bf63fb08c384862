#include "platform/random/SecureRandom.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"
#include "repository/RepositoryRows.h"
#include "store/RepositoryError.h"
#include "store/Timestamps.h"
#include "util/Uuid.h"

namespace kelvor {

namespace {

using repository_rows::decodeAll;
using repository_rows::decodeFirst;
using repository_rows::nullable;

constexpr const char* sessionByIdSQL = "SELECT * FROM chat_sessions WHERE id = ?";

std::optional<ChatSession> readSession(Database& db, const std::string& id) {
    return decodeFirst<ChatSession>(db.query(sessionByIdSQL, {SQLValue::text(id)}));
}

void requireValidRole(const std::string& role) {
    if (!MemoryRepository::validChatRoles().contains(role)) {
        throw RepositoryError::invalidChatRole(role);
    }
}

} // namespace

const std::set<std::string>& MemoryRepository::validChatRoles() {
    static const std::set<std::string> roles{"user", "assistant", "tool", "system"};
    return roles;
}

ChatSession MemoryRepository::createChatSession(const std::optional<std::string>& id,
                                                const std::optional<std::string>& title) {
    const std::string sessionID = id.value_or(randomUuid().upperText());
    const std::string now = isoTimestamp(clock_->now());
    transaction([&](Transaction& tx) {
        tx.run("INSERT INTO chat_sessions (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
               {sessionID, nullable(title), now, now});
    });
    auto session = chatSession(sessionID);
    if (!session) {
        throw RepositoryError::chatSessionNotFound(sessionID);
    }
    return std::move(*session);
}

std::optional<ChatSession> MemoryRepository::chatSession(const std::string& id) {
    return withDatabase([&](Database& db) { return readSession(db, id); });
}

std::vector<ChatSession> MemoryRepository::listChatSessions(std::int64_t limit) {
    // A thread's times come in two stored forms ("…T…Z" and "… …"), which do not
    // sort as text: julianday() compares the moments they name, to the fraction of
    // a second. Text that names no moment sorts after every time.
    return withDatabase([&](Database& db) {
        return decodeAll<ChatSession>(db.query("SELECT * FROM chat_sessions\n"
                                               "ORDER BY (pinned_at IS NULL), julianday(pinned_at) DESC,\n"
                                               "julianday(updated_at) DESC, julianday(created_at) DESC\n"
                                               "LIMIT ?",
                                               {SQLValue::integer(limit)}));
    });
}

std::optional<ChatSession> MemoryRepository::renameChatSession(const std::string& id,
                                                               const std::optional<std::string>& title,
                                                               bool touch) {
    transaction([&](Transaction& tx) {
        tx.run(touch ? "UPDATE chat_sessions SET title = ?, updated_at = datetime('now') WHERE id = ?"
                     : "UPDATE chat_sessions SET title = ? WHERE id = ?",
               {nullable(title), id});
    });
    return chatSession(id);
}

std::optional<ChatSession> MemoryRepository::setChatSessionPinned(const std::string& id, bool pinned) {
    const std::optional<std::string> pinnedAt =
        pinned ? std::optional<std::string>(isoTimestamp(clock_->now())) : std::nullopt;
    transaction([&](Transaction& tx) {
        tx.run("UPDATE chat_sessions SET pinned_at = ? WHERE id = ?", {nullable(pinnedAt), id});
    });
    return chatSession(id);
}

bool MemoryRepository::deleteChatSession(const std::string& id) {
    return transaction([&](Transaction& tx) {
        // The index tables have no foreign keys: their rows go explicitly, first.
        deleteSessionAttachmentChunks(tx, id);
        return tx.run("DELETE FROM chat_sessions WHERE id = ?", {id}) > 0;
    });
}

ChatMessageRow MemoryRepository::appendChatMessage(const std::string& sessionID, const std::string& role,
                                                   const std::string& content,
                                                   const std::optional<std::string>& toolName,
                                                   const nlohmann::json& metadata) {
    requireValidRole(role);
    const std::string metadataText = repository_rows::objectText(metadata, "message metadata");
    const std::int64_t messageID = transaction([&](Transaction& tx) {
        tx.run("INSERT INTO chat_messages (session_id, role, content, tool_name, metadata_json)\n"
               "VALUES (?, ?, ?, ?, ?)",
               {sessionID, role, content, nullable(toolName), metadataText});
        const std::int64_t newID = tx.lastInsertRowID();
        tx.run("UPDATE chat_sessions SET updated_at = datetime('now') WHERE id = ?", {sessionID});
        return newID;
    });
    auto message = chatMessage(messageID);
    if (!message) {
        throw RepositoryError::chatMessageNotFound(messageID);
    }
    return std::move(*message);
}

std::optional<ChatMessageRow> MemoryRepository::chatMessage(std::int64_t messageID) {
    return withDatabase([&](Database& db) {
        return decodeFirst<ChatMessageRow>(
            db.query("SELECT * FROM chat_messages WHERE id = ?", {SQLValue::integer(messageID)}));
    });
}

std::vector<ChatMessageRow>
MemoryRepository::chatMessages(const std::string& sessionID,
                               const std::optional<std::vector<std::string>>& roles,
                               std::optional<std::int64_t> limit) {
    const bool filtered = roles && !roles->empty();
    std::string sql = "SELECT * FROM chat_messages\nWHERE session_id = ? ";
    std::vector<SQLValue> values{sessionID};
    if (filtered) {
        for (const std::string& role : *roles) {
            requireValidRole(role);
            values.emplace_back(role);
        }
        sql += "AND role IN (" + search_support::placeholderList(roles->size()) + ")";
    }
    sql += "\nORDER BY id ASC";
    if (limit) {
        sql += "\nLIMIT ?";
        values.emplace_back(*limit);
    }
    return withDatabase([&](Database& db) { return decodeAll<ChatMessageRow>(db.query(sql, values)); });
}

std::vector<ChatMessageRow> MemoryRepository::chatMessagesAfter(const std::string& sessionID,
                                                                std::int64_t watermark) {
    return withDatabase([&](Database& db) {
        return decodeAll<ChatMessageRow>(
            db.query("SELECT * FROM chat_messages WHERE session_id = ? AND id > ? ORDER BY id ASC",
                     {sessionID, SQLValue::integer(watermark)}));
    });
}

std::int64_t MemoryRepository::countChatMessages(const std::string& sessionID) {
    return withDatabase([&](Database& db) {
        return repository_rows::firstInteger(
            db.query("SELECT COUNT(*) AS c FROM chat_messages WHERE session_id = ?", {sessionID}), "c");
    });
}

std::int64_t MemoryRepository::deleteChatMessagesFrom(const std::string& sessionID,
                                                      std::int64_t firstMessageID) {
    return transaction([&](Transaction& tx) {
        return tx.run("DELETE FROM chat_messages WHERE session_id = ? AND id >= ?",
                      {sessionID, SQLValue::integer(firstMessageID)});
    });
}

std::int64_t MemoryRepository::deleteChatMessages(const std::string& sessionID) {
    return transaction([&](Transaction& tx) {
        return tx.run("DELETE FROM chat_messages WHERE session_id = ?", {sessionID});
    });
}

std::optional<ChatCompactionRow> MemoryRepository::chatCompaction(const std::string& sessionID) {
    return withDatabase([&](Database& db) {
        return decodeFirst<ChatCompactionRow>(
            db.query("SELECT * FROM chat_compactions WHERE session_id = ?", {sessionID}));
    });
}

ChatCompactionRow MemoryRepository::upsertChatCompaction(const std::string& sessionID,
                                                         const std::string& summary,
                                                         std::int64_t uptoMessageID) {
    transaction([&](Transaction& tx) {
        tx.run("INSERT INTO chat_compactions (session_id, summary, upto_message_id)\n"
               "VALUES (?, ?, ?)\n"
               "ON CONFLICT(session_id) DO UPDATE SET\n"
               "    summary         = excluded.summary,\n"
               "    upto_message_id = excluded.upto_message_id,\n"
               "    created_at      = datetime('now')",
               {sessionID, summary, SQLValue::integer(uptoMessageID)});
    });
    auto compaction = chatCompaction(sessionID);
    if (!compaction) {
        throw RepositoryError::chatSessionNotFound(sessionID);
    }
    return std::move(*compaction);
}

} // namespace kelvor
