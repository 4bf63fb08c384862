#pragma once

#include "repository/FtsQuery.h"
#include "repository/ReciprocalRankFusion.h"
#include "store/ChatRecords.h"
#include "store/Database.h"
#include "store/EntityRecords.h"
#include "store/RawEventRecords.h"
#include "store/SummaryRecords.h"
#include "util/WallClock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelvor {

class LLMBackend;

// The one data-access object of the memory database. A monitor: every
// operation holds the repository's lock for its statements, so one statement
// sequence runs at a time on the writer connection. Model calls (embeddings)
// are made before the lock is taken, never inside a transaction.
class MemoryRepository {
public:
    // The k of reciprocal rank fusion every caller passes.
    static constexpr int defaultRankFusionK = 60;
    // Linked events at which an incubating entity is promoted.
    static constexpr int promotionThreshold = 5;
    // Meeting pipeline statuses the repository accepts.
    static constexpr std::array<std::string_view, 5> pipelineStatuses = {
        "recording", "stopped", "transcribing", "summarizing", "failed"};
    // Width of every embedding: 2560 float32 values.
    static constexpr std::size_t embeddingDimensions = 2560;

    // Statement access inside an open transaction. Operations in body form take
    // one as proof that their caller holds the transaction; only the
    // repository creates them.
    class Transaction {
    public:
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        void execute(const std::string& sql) { db_.execute(sql); }
        std::vector<Row> query(const std::string& sql, const std::vector<SQLValue>& values = {}) {
            return db_.query(sql, values);
        }
        std::int64_t run(const std::string& sql, const std::vector<SQLValue>& values = {}) {
            return db_.run(sql, values);
        }
        std::optional<SQLValue> scalar(const std::string& sql, const std::vector<SQLValue>& values = {}) {
            return db_.scalar(sql, values);
        }
        [[nodiscard]] std::int64_t lastInsertRowID() const noexcept { return db_.lastInsertRowID(); }
        [[nodiscard]] int changes() const noexcept { return db_.changes(); }

    private:
        friend class MemoryRepository;
        explicit Transaction(Database& db) noexcept : db_(db) {}
        Database& db_;
    };

    // Stores the collaborators; runs no statement and loads no model.
    MemoryRepository(std::shared_ptr<Database> db, std::shared_ptr<LLMBackend> backend,
                     std::shared_ptr<const WallClock> clock = systemWallClock());
    MemoryRepository(const MemoryRepository&) = delete;
    MemoryRepository& operator=(const MemoryRepository&) = delete;
    ~MemoryRepository();

    // Runs body(Transaction&) between "BEGIN IMMEDIATE" and "COMMIT" under the
    // repository's lock; any exception rolls back and is rethrown. Transactions
    // never nest: a call while one is open is refused as SQLite refuses it.
    template <typename Body> auto transaction(Body&& body) {
        const Guard guard(*this);
        if (inTransaction_) {
            throw nestedTransactionError();
        }
        inTransaction_ = true;
        const TransactionFlag flag(inTransaction_);
        Transaction tx(*db_);
        return db_->transaction([&]() { return body(tx); });
    }

    // The text's embedding from the backend, at the task's priority. A model
    // call never runs under the repository's lock: calling this from inside a
    // repository operation or transaction body is refused (std::logic_error).
    std::vector<float> embed(const std::string& text, std::stop_token stop = {});

    // ---- Embedding texts and value formats (pure) ----
    static std::string eventEmbeddingText(const std::string& appName, const std::string& title,
                                          const nlohmann::json& criticalData,
                                          const nlohmann::json& largeData);
    static std::string entityEmbeddingText(const std::string& type, const std::string& name,
                                           const std::string& description,
                                           const std::vector<std::string>& aliases);
    static std::string meetingNoteEmbeddingText(const std::string& summary, const nlohmann::json& structured);
    static std::string valueText(const nlohmann::json& value);
    // The blob form of the vector tables: the floats in order, little-endian.
    static Blob embeddingBlob(std::span<const float> vector);

    // ---- User profile ----
    std::string userProfile();
    std::string setUserProfile(const std::string& profile);

    // ---- Chat threads, messages and compactions ----
    // Times the repository stamps itself are ISO 8601 ("…T…Z"); appends, touched
    // renames and compactions stamp SQLite's datetime('now'). Readers accept both.
    // "user", "assistant", "tool", "system".
    static const std::set<std::string>& validChatRoles();
    // A new thread; the id defaults to a new upper-case UUID. An existing id fails
    // with the database's primary-key error.
    ChatSession createChatSession(const std::optional<std::string>& id = std::nullopt,
                                  const std::optional<std::string>& title = std::nullopt);
    std::optional<ChatSession> chatSession(const std::string& id);
    // Pinned threads first (latest pin first), then by last update, then by
    // creation, newest first; times compare by the moment they name, whatever
    // their stored form.
    std::vector<ChatSession> listChatSessions(std::int64_t limit);
    // None for an unknown id. `touch` also moves the thread's updated_at.
    std::optional<ChatSession> renameChatSession(const std::string& id,
                                                 const std::optional<std::string>& title, bool touch);
    std::optional<ChatSession> setChatSessionPinned(const std::string& id, bool pinned);
    // Removes the thread with its messages, compaction, attachments and their
    // indexed chunks (vector and full-text rows included). Files stay on disk.
    bool deleteChatSession(const std::string& id);
    // The metadata must be a JSON object (or null for none); it is written before
    // the transaction. An unknown role: RepositoryError::invalidChatRole.
    ChatMessageRow appendChatMessage(const std::string& sessionID, const std::string& role,
                                     const std::string& content,
                                     const std::optional<std::string>& toolName = std::nullopt,
                                     const nlohmann::json& metadata = nullptr);
    std::optional<ChatMessageRow> chatMessage(std::int64_t messageID);
    // Oldest first; a limit keeps the first (oldest) messages. An empty role list
    // is no filter.
    std::vector<ChatMessageRow>
    chatMessages(const std::string& sessionID,
                 const std::optional<std::vector<std::string>>& roles = std::nullopt,
                 std::optional<std::int64_t> limit = std::nullopt);
    std::vector<ChatMessageRow> chatMessagesAfter(const std::string& sessionID, std::int64_t watermark);
    std::int64_t countChatMessages(const std::string& sessionID);
    // The thread's messages with id at or above `firstMessageID`; the number deleted.
    std::int64_t deleteChatMessagesFrom(const std::string& sessionID, std::int64_t firstMessageID);
    std::int64_t deleteChatMessages(const std::string& sessionID);
    std::optional<ChatCompactionRow> chatCompaction(const std::string& sessionID);
    // Replaces the thread's compaction in place.
    ChatCompactionRow upsertChatCompaction(const std::string& sessionID, const std::string& summary,
                                           std::int64_t uptoMessageID);

    // ---- Chat attachments and their chunks ----
    struct ChatAttachmentChunkInput {
        std::int64_t chunkIndex = 0;
        std::optional<std::int64_t> pageNumber;
        std::string text;
    };
    // The fields an update sets; an absent field keeps its column. The nullable
    // columns take an engaged empty optional to be set to NULL
    // (`update.lastError.emplace()`).
    struct ChatAttachmentUpdate {
        std::optional<std::string> status;
        std::optional<std::int64_t> extractedCharCount;
        std::optional<std::optional<std::string>> extractedText;
        std::optional<std::int64_t> byteSize;
        std::optional<double> fileModifiedAt;
        std::optional<std::optional<std::string>> lastError;
        std::optional<std::optional<std::int64_t>> pdfPageCount;
        std::optional<std::int64_t> pdfPagesIndexed;
        std::optional<bool> indexComplete;
    };
    // "pending", "extracting", "chunking", "embedding", "ready", "failed".
    static const std::set<std::string>& validAttachmentStatuses();
    // The id defaults to a new upper-case UUID. An unknown status:
    // RepositoryError::invalidChatAttachmentStatus, before any statement.
    ChatAttachment insertChatAttachment(const std::optional<std::string>& id, const std::string& sessionID,
                                        const std::string& fileName,
                                        const std::optional<std::string>& mimeType,
                                        const std::string& localPath, std::int64_t byteSize,
                                        std::int64_t extractedCharCount,
                                        const std::optional<std::string>& extractedText,
                                        double fileModifiedAt, const std::string& status);
    // Stamps updated_at with every real change; with no field set it only reads.
    // None for an unknown id.
    std::optional<ChatAttachment> updateChatAttachment(const std::string& attachmentID,
                                                       const ChatAttachmentUpdate& update);
    std::optional<ChatAttachment> chatAttachment(const std::string& attachmentID);
    // By creation, then id.
    std::vector<ChatAttachment> chatAttachments(const std::string& sessionID);
    std::vector<std::string> readyAttachmentIDs(const std::string& sessionID);
    // Attachments of every thread whose indexing never reached "ready" or
    // "failed" (left so by a crash), by creation, then id.
    std::vector<ChatAttachment> unfinishedChatAttachments();
    // Removes the attachment with its chunks and their index rows; false when unknown.
    bool deleteChatAttachment(const std::string& attachmentID);
    // The chunk row and its full-text row; the new chunk id. Runs inside the
    // caller's transaction.
    std::int64_t insertAttachmentChunk(Transaction& tx, const std::string& attachmentID,
                                       const ChatAttachmentChunkInput& chunk);
    // Stores each chunk in two short transactions around its embedding (chunk and
    // full-text rows, then the vector), so no transaction waits for the model.
    // The first failure ends the call: earlier chunks stay complete, the failing
    // one may keep its chunk and full-text rows without a vector; callers clear
    // the attachment's chunks before trying again. An attachment removed while a
    // chunk was embedded fails with chatAttachmentNotFound and gets no vector row.
    std::vector<ChatAttachmentChunk>
    insertAttachmentChunks(const std::string& attachmentID,
                           const std::vector<ChatAttachmentChunkInput>& chunks, std::stop_token stop = {});
    std::optional<ChatAttachmentChunk> attachmentChunk(std::int64_t chunkID);
    // By chunk index.
    std::vector<ChatAttachmentChunk> attachmentChunks(const std::string& attachmentID);
    std::int64_t countAttachmentChunks(const std::string& attachmentID);
    // The attachment's chunks with their vector and full-text rows. Runs inside the
    // caller's transaction.
    void deleteAttachmentChunks(Transaction& tx, const std::string& attachmentID);
    // The same in a transaction of its own (before indexing again).
    void clearAttachmentChunks(const std::string& attachmentID);
    // deleteAttachmentChunks for every attachment of the thread, inside the
    // caller's transaction.
    void deleteSessionAttachmentChunks(Transaction& tx, const std::string& sessionID);
    // The hybrid search restricted to the given attachments (duplicates count once);
    // an empty list finds nothing and embeds nothing.
    std::vector<AttachmentChunkSearchHit>
    hybridSearchAttachmentChunks(const std::string& query, const std::vector<std::string>& attachmentIDs,
                                 std::int64_t limit,
                                 kelvor::HybridSearchMode mode = kelvor::HybridSearchMode::hybrid,
                                 std::int64_t rrfK = defaultRankFusionK, double vectorWeight = 1.0,
                                 double lexicalWeight = 1.0, std::stop_token stop = {});

    // ---- Ingestion inbox ----
    RawEventInbox enqueueInboxEvent(const std::string& appName, const std::string& occurredAt,
                                    const std::string& title, const std::optional<std::string>& category,
                                    const nlohmann::json& criticalData, const nlohmann::json& largeData);
    std::optional<RawEventInbox> inboxEvent(std::int64_t inboxID);
    std::int64_t countInboxEvents();
    std::optional<double> oldestInboxAgeSeconds();
    // The oldest open batch again, else a new batch of at most `limit` of the
    // oldest unbatched pending rows; none when limit < 1 or nothing qualifies.
    std::optional<EventBatchClaim> claimInboxBatch(std::int64_t limit);
    // Runs inside the caller's transaction.
    std::vector<std::int64_t> inboxIDsOfBatch(Transaction& tx, const std::string& batchID);
    std::vector<RawEventInbox> pendingInboxEventsOfBatch(const std::string& batchID);
    void markInboxEventFailed(std::int64_t inboxID, const std::string& message);
    void deleteInboxEvent(std::int64_t inboxID);

    // ---- Summaries and the daily batch log ----
    std::int64_t clearBatchLog(const std::string& targetDate);
    std::vector<DailyBatchEventLogEntry> batchLogEntries(const std::string& targetDate);
    void recordBatchLogEntry(const std::string& targetDate, std::int64_t rawEventID,
                             const std::string& action, const std::optional<std::string>& newContent);
    DailySummary upsertDailySummary(const std::string& date, const std::string& summary);
    WeeklySummary upsertWeeklySummary(const std::string& weekStart, const std::string& weekEnd,
                                      const std::string& summary);
    std::optional<DailySummary> dailySummary(const std::string& date);
    std::optional<WeeklySummary> weeklySummary(const std::string& weekStart);
    std::vector<DailySummary> dailySummaries(const std::string& fromDate, const std::string& toDate);
    std::vector<DailySummary> recentDailySummaries(std::int64_t days);
    std::vector<DailySummary> latestDailySummaries(std::int64_t limit);
    std::vector<DailySummary> dailySummariesForDates(const std::vector<std::string>& dates);
    std::vector<WeeklySummary> latestWeeklySummaries(std::int64_t limit);

    // ---- Hybrid search of events and entities, entity lookup ----
    using HybridSearchMode = kelvor::HybridSearchMode;
    // What findEntity matched: the entity's row with all its columns, and whether
    // an alias (rather than the name itself) led to it.
    struct EntityMatch {
        std::optional<Row> row;
        bool viaAlias = false;
    };
    // Events by a vector leg and a full-text leg fused by reciprocal rank; filters
    // combine with AND, the values of one filter with OR; an empty list is no filter.
    std::vector<RawEventSearchHit> hybridSearchEvents(
        const std::string& query, std::int64_t limit, const std::optional<std::vector<std::string>>& appNames,
        const std::optional<std::vector<DateRangeFilter>>& dateRanges,
        const std::optional<std::vector<std::string>>& categories,
        HybridSearchMode mode = HybridSearchMode::hybrid, std::int64_t rrfK = defaultRankFusionK,
        double vectorWeight = 1.0, double lexicalWeight = 1.0, std::stop_token stop = {});
    // The full-text leg's statement and bindings for `n` candidates (no database access).
    static FtsStatement lexicalEventCandidates(const std::string& query,
                                               const std::optional<std::vector<std::string>>& appNames,
                                               const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                                               const std::optional<std::vector<std::string>>& categories,
                                               std::int64_t n);
    // The vector leg: one nearest-neighbour query per combination of filter values,
    // each of at most `n` rows; event ids by smallest distance, best first.
    std::vector<std::int64_t>
    vectorEventCandidates(const Blob& embedding, const std::optional<std::vector<std::string>>& appNames,
                          const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                          const std::optional<std::vector<std::string>>& categories, std::int64_t n);
    // Promoted entities only; `type` compared exactly (canonical equivalence).
    std::vector<EntitySearchHit> hybridSearchEntities(const std::string& query, std::int64_t limit,
                                                      const std::optional<std::string>& type,
                                                      HybridSearchMode mode = HybridSearchMode::hybrid,
                                                      std::int64_t rrfK = defaultRankFusionK,
                                                      double vectorWeight = 1.0, double lexicalWeight = 1.0,
                                                      std::stop_token stop = {});
    // Every entity, incubating or promoted, latest seen first; a negative limit lists all.
    std::vector<Entity> recentEntities(const std::optional<std::string>& type, std::int64_t limit);
    std::optional<Entity> entity(const std::string& id);
    // The name is normalised as stored names are; the type is taken as given.
    std::optional<Entity> entityByTypeAndName(const std::string& type, const std::string& name);
    // By name, then by the alias index, then by each given alias as a name, in list order.
    // Runs inside the caller's transaction.
    EntityMatch findEntity(Transaction& tx, const std::string& type, const std::string& name,
                           const std::vector<std::string>& aliases);
    // A search's hits gain 1.0 reference score each (duplicates once) and the kind's
    // retrieval counter counts the search, also one without hits.
    void bumpEventReferences(const std::vector<std::int64_t>& eventIDs);
    void bumpEntityReferences(const std::vector<std::string>& entityIDs);
    // Adds 1 to slot 0 of the retrieval window of `kind` ("events" or "entities").
    void incrementCounter(Transaction& tx, const std::string& kind);

private:
    // Holds the monitor for one operation. Re-entry from the thread that holds
    // it (an operation called from a transaction body) joins the running
    // sequence instead of deadlocking.
    class Guard {
    public:
        explicit Guard(const MemoryRepository& repository);
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        const MemoryRepository& repository_;
        bool reentrant_;
    };

    class TransactionFlag {
    public:
        explicit TransactionFlag(bool& flag) noexcept : flag_(flag) {}
        TransactionFlag(const TransactionFlag&) = delete;
        TransactionFlag& operator=(const TransactionFlag&) = delete;
        ~TransactionFlag() { flag_ = false; }

    private:
        bool& flag_;
    };

    static DatabaseError nestedTransactionError();

    // Runs f(Database&) under the monitor, outside any transaction of its own
    // (single reads in autocommit mode).
    template <typename F> auto withDatabase(F&& f) {
        const Guard guard(*this);
        return f(*db_);
    }

    [[nodiscard]] bool heldByCurrentThread() const noexcept;

    std::shared_ptr<Database> db_;
    std::shared_ptr<LLMBackend> backend_;
    std::shared_ptr<const WallClock> clock_;

    mutable std::mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};
    bool inTransaction_ = false; // guarded by mutex_
};

} // namespace kelvor
