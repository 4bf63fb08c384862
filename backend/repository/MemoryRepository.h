#pragma once

#include "repository/FtsQuery.h"
#include "repository/ReciprocalRankFusion.h"
#include "runtime/Task.h"
#include "store/ChatRecords.h"
#include "store/Database.h"
#include "store/EntityRecords.h"
#include "store/MeetingRecords.h"
#include "store/RawEventRecords.h"
#include "store/SummaryRecords.h"
#include "util/WallClock.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
#include <utility>
#include <vector>

namespace kelvor {

class LLMBackend;
class EventVectorIndex;
namespace toolkit {
class ThreadPool;
}
struct KnnPlan;

// The counts of one batch finalisation.
struct FinalizeResult {
    std::int64_t finalizedEvents = 0;
    std::int64_t finalizedEntities = 0;
    std::int64_t droppedStaleIntents = 0;

    friend bool operator==(const FinalizeResult&, const FinalizeResult&) = default;
};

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
    // Most nearest-neighbour statements one event search runs.
    static constexpr std::size_t maxKnnStatements = 64;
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

    // Opens a read-only connection to the repository's store (may throw).
    using ReaderOpener = std::function<std::shared_ptr<Database>()>;

    // Stores the collaborators; runs no statement and loads no model. Event search
    // scans its in-memory vector copy on `pool`, the process's one pool (absent:
    // ThreadPool::processPool()). With `openReader` the copy loads several chunks
    // at once, each through a read-only connection of its own.
    MemoryRepository(std::shared_ptr<Database> db, std::shared_ptr<LLMBackend> backend,
                     std::shared_ptr<const WallClock> clock = systemWallClock(),
                     std::shared_ptr<toolkit::ThreadPool> pool = nullptr, ReaderOpener openReader = {});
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

    // ---- The in-memory copy of the event vectors ----
    // Event search ranks by an in-memory copy of vec_raw_events, brought up to date
    // before each search. Start-up calls this so that the first search finds it
    // loaded: a task of the repository's own loads it chunk by chunk, each chunk in
    // one short hold of the lock, while writers and searches take turns with it.
    // A call while the task runs does nothing; after it ended, a call starts another.
    void loadEventVectorsInBackground();
    // Waits for the task to end (loaded or stopped) and rethrows the DatabaseError
    // it failed with; returns at once when none was started.
    void waitForEventVectorLoad();
    // Stops the task between two chunks and waits for it; the destructor does too.
    // What was loaded stays, and the next search completes the copy.
    void stopEventVectorLoad() noexcept;
    // Bytes the copy holds.
    [[nodiscard]] std::size_t eventVectorCopyBytes() const;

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
    // Embeds every chunk (no transaction open meanwhile), then stores the chunks
    // with their full-text and vector rows, and `alongWith` (the attachment's
    // progress), in one transaction: all or nothing. A failed or stopped
    // embedding stores nothing; an attachment removed while the model worked
    // fails with chatAttachmentNotFound and gets no rows.
    std::vector<ChatAttachmentChunk>
    insertAttachmentChunks(const std::string& attachmentID,
                           const std::vector<ChatAttachmentChunkInput>& chunks, std::stop_token stop = {},
                           const std::optional<ChatAttachmentUpdate>& alongWith = std::nullopt);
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

    // ---- Meeting pipelines ----
    // Operations with a `Transaction&` first argument are the body forms of the
    // operation of the same name: they run inside the caller's transaction and
    // leave the rollback to it.
    //
    // An unknown status: RepositoryError::invalidMeetingPipelineStatus, before any
    // statement. The id defaults to a new upper-case UUID, the start to now (ISO
    // 8601), the metadata (a JSON object, or null) to {}.
    MeetingPipeline createMeetingPipeline(const std::optional<std::string>& title,
                                          const std::optional<std::string>& startedAt,
                                          const std::string& status,
                                          const std::optional<std::string>& sourceApp = std::nullopt,
                                          const std::optional<std::string>& calendarEventID = std::nullopt,
                                          const nlohmann::json& metadata = nullptr,
                                          const std::optional<std::string>& id = std::nullopt);
    std::optional<MeetingPipeline> meetingPipeline(const std::string& id);
    // An absent end or error keeps the stored one. None for an unknown id.
    std::optional<MeetingPipeline>
    updateMeetingPipelineStatus(const std::string& id, const std::string& status,
                                const std::optional<std::string>& endedAt = std::nullopt,
                                const std::optional<std::string>& lastError = std::nullopt);
    // The title is trimmed; blank or absent clears it.
    std::optional<MeetingPipeline> renameMeetingPipeline(const std::string& id,
                                                         const std::optional<std::string>& title);
    // Replaces the whole metadata object.
    std::optional<MeetingPipeline> updatePipelineMetadata(const std::string& id,
                                                          const nlohmann::json& metadata);
    // Newest start first.
    std::vector<MeetingPipeline>
    listMeetingPipelines(std::int64_t limit, const std::optional<std::string>& status = std::nullopt);
    // Whether any pipeline is not "failed": a meeting is active until its note exists.
    bool countActiveMeetings();
    // The pipelines in 'recording', 'stopped', 'transcribing' or 'summarizing'.
    std::vector<MeetingPipeline> activeMeetingPipelines();
    // Its chunks and segments go with it; files stay on disk.
    bool deleteMeetingPipeline(const std::string& id);

    // ---- Meeting audio chunks: the transcription queue ----
    // Leases a chunk may take. A chunk leased this often and put back is never
    // leased again; it keeps its row (and last error) but no longer holds up the
    // pipeline's drained state or its finalisation.
    static constexpr std::int64_t maxAudioChunkAttempts = 5;

    MeetingAudioChunk addAudioChunk(const std::string& pipelineID, const std::string& lane,
                                    std::int64_t startMS, std::int64_t endMS, const std::string& path,
                                    const std::string& status,
                                    const std::optional<std::string>& error = std::nullopt);
    // A "pending" chunk, unless some chunk row already names its path (then
    // nothing is written): a file is registered at most once.
    std::optional<MeetingAudioChunk> addAudioChunkUnlessRegistered(const std::string& pipelineID,
                                                                   const std::string& lane,
                                                                   std::int64_t startMS, std::int64_t endMS,
                                                                   const std::string& path);
    std::optional<MeetingAudioChunk> audioChunk(std::int64_t id);
    // In the order of the ids; unknown ids are skipped.
    std::vector<MeetingAudioChunk> audioChunksByIDs(const std::vector<std::int64_t>& ids);
    // Leases up to `limit` of the oldest pending chunks (of one pipeline, when
    // given): "transcribing", claimed now, one more attempt, error cleared.
    std::vector<MeetingAudioChunk>
    claimAudioChunks(std::int64_t limit, const std::optional<std::string>& pipelineID = std::nullopt);
    std::vector<MeetingAudioChunk>
    claimAudioChunks(Transaction& tx, std::int64_t limit,
                     const std::optional<std::string>& pipelineID = std::nullopt);
    // Puts leases taken before `cutoff` (ISO 8601 text, compared as text) or
    // without a claim time back in the queue; the number put back.
    std::int64_t requeueStaleChunks(const std::optional<std::string>& pipelineID, const std::string& cutoff);
    std::int64_t requeueStaleChunks(Transaction& tx, const std::optional<std::string>& pipelineID,
                                    const std::string& cutoff);
    // Stores the chunk's segments (dictionaries as insertTranscriptSegments takes
    // them; a missing "model_id" takes `defaultModelID`) and removes the chunk, as
    // one unit.
    std::vector<MeetingTranscriptSegment>
    completeAudioChunk(std::int64_t chunkID, const std::string& pipelineID,
                       const std::vector<nlohmann::json>& segments,
                       const std::optional<std::string>& defaultModelID = std::nullopt);
    std::vector<MeetingTranscriptSegment>
    completeAudioChunk(Transaction& tx, std::int64_t chunkID, const std::string& pipelineID,
                       const std::vector<nlohmann::json>& segments,
                       const std::optional<std::string>& defaultModelID = std::nullopt);
    bool deleteAudioChunk(std::int64_t id);
    // Hands a leased chunk back to the queue without counting the lease (its
    // transcription was cancelled, not failed); false when it is not leased.
    bool releaseAudioChunkClaim(std::int64_t id);
    // The chunks still to be transcribed: every row but those that used up their leases.
    std::int64_t countUnfinishedAudioChunks(const std::string& pipelineID);
    // Every chunk row of the pipeline (of the given statuses, when any).
    std::int64_t countAudioChunks(const std::string& pipelineID,
                                  const std::optional<std::vector<std::string>>& statuses = std::nullopt);
    std::vector<std::string> audioChunkPaths(const std::string& pipelineID);
    std::vector<std::string> allAudioChunkPaths();
    // Where a resumed recording starts: the latest end of a chunk or segment, 0 for none.
    std::int64_t maxRecordedEndMS(const std::string& pipelineID);
    // Ended, and no chunk left to transcribe.
    bool isPipelineDrained(const std::string& pipelineID);

    // ---- Meeting transcript segments ----
    // The guard the transcription worker applies to each chunk's window.
    static constexpr double crossLaneGapDB = 15.0;
    static constexpr double crossLaneFloorDBFS = -40.0;

    // Each segment a JSON object with "lane", "start_ms", "end_ms", "text",
    // "status", "energy_dbfs", "model_id"; missing or unusable values take their
    // defaults (a missing lane then fails the lane check).
    std::vector<MeetingTranscriptSegment>
    insertTranscriptSegments(const std::string& pipelineID, const std::vector<nlohmann::json>& segments);
    std::vector<MeetingTranscriptSegment>
    insertTranscriptSegments(Transaction& tx, const std::string& pipelineID,
                             const std::vector<nlohmann::json>& segments);
    // In time order; an absent or empty status list reads every status.
    std::vector<MeetingTranscriptSegment>
    transcriptSegments(const std::string& pipelineID,
                       const std::optional<std::vector<std::string>>& statuses = std::nullopt);
    std::vector<MeetingTranscriptSegment> transcriptSegmentsByIDs(const std::vector<std::int64_t>& ids);
    std::int64_t
    countTranscriptSegments(const std::string& pipelineID,
                            const std::optional<std::vector<std::string>>& statuses = std::nullopt);
    // Stores the rolling summary and marks the still pending segments folded, together.
    void foldSegments(const std::vector<std::int64_t>& segmentIDs, const std::string& pipelineID,
                      const std::string& rollingSummary,
                      const std::optional<std::string>& modelID = std::nullopt);
    // (segment id, speaker) pairs.
    void setSegmentSpeakers(const std::vector<std::pair<std::int64_t, std::int64_t>>& speakers);
    void setSegmentSpeakers(Transaction& tx,
                            const std::vector<std::pair<std::int64_t, std::int64_t>>& speakers);
    std::int64_t deleteTranscriptSegments(const std::vector<std::int64_t>& ids);
    std::int64_t deleteTranscriptSegments(Transaction& tx, const std::vector<std::int64_t>& ids);
    // Marks quiet pending segments in the window that a clearly louder segment of
    // the other lane overlaps (see crossLaneOverlapFilter); the number marked.
    std::int64_t suppressCrossLaneSegments(const std::string& pipelineID, std::int64_t windowStartMS,
                                           std::int64_t windowEndMS, double gapDB, double floorDBFS);

    // ---- Meeting notes ----
    // Turns the pipeline into a note of the same id: the note, its transcript of
    // the segments not suppressed, and the pipeline's removal commit together.
    // Fails with meetingPipelineNotFound, or meetingNotFinalizableWithPendingAudio
    // while chunks remain to be transcribed.
    MeetingNote finalizeMeeting(const std::string& pipelineID, const std::optional<std::string>& endedAt,
                                const std::optional<std::string>& title, const std::string& summary,
                                const nlohmann::json& structured = nullptr,
                                const std::optional<std::string>& modelID = std::nullopt);
    MeetingNote finalizeMeeting(Transaction& tx, const std::string& pipelineID,
                                const std::optional<std::string>& endedAt,
                                const std::optional<std::string>& title, const std::string& summary,
                                const nlohmann::json& structured = nullptr,
                                const std::optional<std::string>& modelID = std::nullopt);
    std::optional<MeetingNote> meetingNote(const std::string& id);
    // Newest start first.
    std::vector<MeetingNote> listMeetingNotes(std::int64_t limit);
    std::vector<MeetingTranscriptLine> meetingTranscript(const std::string& meetingID);
    // Edits of an unknown note change nothing and are not errors. None of them
    // re-indexes the note.
    void setMeetingNoteTitle(const std::string& id, const std::optional<std::string>& title);
    void setMeetingNoteSummary(const std::string& id, const std::string& summary);
    // Replaces "decisions", "people" and "action_items", keeping the other keys.
    void setMeetingNoteStructured(const std::string& id, const std::vector<std::string>& decisions,
                                  const std::vector<std::string>& people,
                                  const std::vector<nlohmann::json>& actionItems);
    // Sets the typed notes ("notes_md"), keeping the other metadata keys.
    void updateMeetingNoteMetadata(const std::string& id, const std::string& notesMarkdown);
    void updateMeetingNoteMetadata(Transaction& tx, const std::string& id, const std::string& notesMarkdown);
    // The note with its transcript and vector entry; false when unknown.
    bool deleteMeetingNote(const std::string& id);
    bool deleteMeetingNote(Transaction& tx, const std::string& id);
    // Embeds the note (outside any transaction) and replaces its vector entry.
    // False, with nothing written, when the note does not exist, also when it was
    // deleted while its embedding was computed.
    bool indexMeetingNote(const std::string& id, std::stop_token stop = {});
    // Notes by vector distance to the query, nearest first; each date range is one
    // scope (none: all notes), a note found by several keeps its smallest distance.
    std::vector<MeetingNoteSearchHit>
    searchMeetingNotes(const std::string& query, std::int64_t limit,
                       const std::optional<std::vector<DateRangeFilter>>& dateRanges = std::nullopt,
                       std::stop_token stop = {});

    // ---- Ingestion inbox ----
    RawEventInbox enqueueInboxEvent(const std::string& appName, const std::string& occurredAt,
                                    const std::string& title, const std::optional<std::string>& category,
                                    const nlohmann::json& criticalData, const nlohmann::json& largeData);
    std::optional<RawEventInbox> inboxEvent(std::int64_t inboxID);
    std::int64_t countInboxEvents();
    // Seconds since the oldest row still waiting was queued (parked rows wait for
    // nothing); none when no row waits.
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
    // each of at most `n` rows (sqlite-vec reads at most 4096); event ids by smallest
    // distance, best first. Past maxKnnStatements combinations the values of each
    // filter are merged into IN lists (one query per date range, at most that many).
    // From the in-memory copy the first `exact` ids (all without it) are those of the
    // queries exactly; the ones after them may swap where distances lie within a few
    // ten-thousandths of each other.
    std::vector<std::int64_t>
    vectorEventCandidates(const Blob& embedding, const std::optional<std::vector<std::string>>& appNames,
                          const std::optional<std::vector<DateRangeFilter>>& dateRanges,
                          const std::optional<std::vector<std::string>>& categories, std::int64_t n,
                          std::optional<std::int64_t> exact = std::nullopt);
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

    // ======== Event preparation, entity intents and batch finalisation ========
    // The event pipeline carries each claimed inbox row through these stages; every
    // stage commits on its own, so an interrupted run resumes where it stopped.

    // Width of a stored embedding blob: 2560 little-endian float32 values.
    static constexpr std::size_t embeddingBlobBytes = embeddingDimensions * sizeof(float);
    // Failed finalisations after which a batch's rows are parked.
    static constexpr std::int64_t maxFinalizeAttempts = 3;

    // Summary stage: stores the large data and sets done_summary.
    void recordEventSummary(std::int64_t inboxID, const nlohmann::json& largeData);
    // Extraction stage: replaces the row's extractions with the normalised entities
    // (each a JSON object with "type", "name", "description", "aliases"); entries
    // without a name or type are skipped. Throws RepositoryError for an unknown row.
    void recordEntityExtractions(std::int64_t inboxID, const std::vector<nlohmann::json>& entities);
    std::vector<EventEntityExtraction> entityExtractions(std::int64_t inboxID);
    std::vector<EventEntityExtraction> entityExtractions(Transaction& tx, std::int64_t inboxID);
    // Whether any staged entity intent lists the row among its sources.
    bool inboxHasStagedEntityIntents(std::int64_t inboxID);
    // Drafts and stages one entity intent per extraction not staged yet (so a run
    // interrupted between two extractions stages only the rest). Each extraction is
    // drafted and staged in two short transactions; a description merge with the
    // model runs between them, outside the lock. Returns the intents staged by this
    // call. Throws RepositoryError (unknown or unclaimed row), DatabaseError, or
    // CancelledError when `stop` fires during a merge.
    std::vector<EntityWriteIntent> stageEntityIntents(std::int64_t inboxID, std::stop_token stop = {});
    // Both stage flags set: the row becomes 'prepared' with an empty event write intent.
    void prepareInboxEvent(std::int64_t inboxID);
    std::vector<RawEventInbox> inboxEventsAwaitingProjection(const std::optional<std::string>& batchID,
                                                             std::int64_t limit);
    // Stores the event's embedding and search text; the row becomes 'projected'. An
    // embedding that is not embeddingBlobBytes long parks the row and throws
    // std::invalid_argument.
    void projectEvent(std::int64_t inboxID, const Blob& embedding, const std::string& searchableText);
    std::vector<EntityWriteIntent> entityIntentsAwaitingProjection(const std::optional<std::string>& batchID,
                                                                   std::int64_t limit);
    // Marks a staged intent ready; a ready or unknown intent is left alone. An
    // embedding of the wrong length parks the intent's source rows (which drops
    // the intent) and throws std::invalid_argument.
    void projectEntityIntent(const std::string& intentID, const Blob& embedding,
                             const std::string& searchableText);

    // The drafted write intent of one extraction, before its description is chosen.
    struct EntityIntentDraft {
        std::int64_t inboxID = 0;
        std::string type;
        std::string incomingDescription;
        std::string entityID;
        bool isNew = false;
        std::string canonicalName;
        std::string currentDescription;
        std::vector<std::string> mergedAliases;
        nlohmann::json currentMetadata = nlohmann::json::object();
        std::optional<std::string> firstSeen;
        std::string lastSeen;
        std::vector<std::int64_t> sourceIDs;
        std::string intentID;
        std::string processingBatchID;

        friend bool operator==(const EntityIntentDraft&, const EntityIntentDraft&) = default;
    };
    struct StagedIntentMatch {
        std::optional<EntityWriteIntent> intent;
        bool viaAlias = false;
    };
    // These run inside the caller's transaction and write nothing of their own
    // beyond what their names say.
    EntityIntentDraft draftEntityIntent(Transaction& tx, const EventEntityExtraction& extraction,
                                        const std::string& processingBatchID);
    StagedIntentMatch findStagedEntityIntent(Transaction& tx, const std::string& type,
                                             const std::string& name,
                                             const std::vector<std::string>& aliases);
    EntityWriteIntent stageEntityWriteIntent(Transaction& tx, const EntityIntentDraft& draft,
                                             const std::string& description);
    void writeEntity(Transaction& tx, const EntityWriteIntent& intent);
    void replaceEntityAliases(Transaction& tx, const std::string& entityID, const std::string& type,
                              const std::vector<std::string>& aliases);

    // Work of a batch that finalisation may move: inbox ids and entity intent ids.
    struct ReadyWork {
        std::vector<std::int64_t> inboxIDs;
        std::vector<std::string> intentIDs;

        friend bool operator==(const ReadyWork&, const ReadyWork&) = default;
    };
    // With a batch id: the whole batch when every live row and every intent of it is
    // projected (parked rows, and sources that are parked or gone, do not count),
    // else nothing. Without: the ready rows across the inbox, at most `limit`.
    ReadyWork batchProjectionStatus(const std::optional<std::string>& batchID, std::int64_t limit);
    // Moves the work into events, entities, links and promotions in one transaction
    // and deletes its staging rows; on failure nothing is written. Each attempt is
    // counted durably first: when a batch's rows have failed maxFinalizeAttempts
    // times (or an attempt never returned, as in a crash), they are parked.
    FinalizeResult finalizeProjectedWork(const std::vector<std::int64_t>& inboxIDs,
                                         const std::vector<std::string>& intentIDs);
    std::vector<ProjectedEventIntent> projectedEventIntents(Transaction& tx,
                                                            const std::vector<std::int64_t>& inboxIDs);
    std::vector<EntityWriteIntent> readyEntityIntents(Transaction& tx,
                                                      const std::vector<std::string>& intentIDs);

    // Parks a row inside the caller's transaction: 'failed', out of its batch, its
    // id removed from every staged intent's sources (intents left without a source
    // are dropped), so a failed row never holds its batch back.
    void parkInboxEvent(Transaction& tx, std::int64_t inboxID, const std::string& message);

    // ---- Event pipeline attempt counts ----
    // Durable per-row counts of attempts by kind ("finalize", "process"), kept in a
    // table of their own; they go with their inbox row. Bumping for a row that does
    // not exist fails on the foreign key (DatabaseError).
    std::int64_t bumpPipelineAttempt(std::int64_t inboxID, const std::string& kind);
    std::int64_t bumpPipelineAttempt(Transaction& tx, std::int64_t inboxID, const std::string& kind);
    std::int64_t pipelineAttempts(std::int64_t inboxID, const std::string& kind);
    void clearPipelineAttempts(std::int64_t inboxID, const std::string& kind);

    // ======== Raw events, counters, entity lifecycle, upsert, deletion and wipe ========
    // Removals of many rows select the ids once and delete them in bounded IN
    // lists (or through a temporary id table for very large sets), so no statement
    // binds more parameters than SQLite allows.

    // Events whose occurred_at text lies on the UTC day "YYYY-MM-DD", oldest first.
    std::vector<RawEvent> eventsForAppOnDay(const std::string& appName, const std::string& day);
    std::vector<RawEvent> eventsOnDay(const std::string& day);
    std::optional<RawEvent> rawEvent(std::int64_t eventID);
    // The event with its vector and full-text rows; false when it did not exist.
    bool deleteEvent(std::int64_t eventID);
    bool deleteEvent(Transaction& tx, std::int64_t eventID);
    // Events written since datetime('now', modifier); the number selected. A
    // modifier SQLite does not understand selects nothing.
    std::int64_t deleteEventsCreatedWithin(Transaction& tx, const std::string& modifier);
    // Files one event directly (the embedding is computed first, outside the lock).
    RawEvent insertRawEvent(const std::string& appName, const std::string& occurredAt,
                            const std::string& title, const std::optional<std::string>& category,
                            const nlohmann::json& criticalData, const nlohmann::json& largeData,
                            std::stop_token stop = {});
    // The four weekly retrieval slots of `kind`: their sum, and the shift by one period.
    std::int64_t counterWindowSum(Transaction& tx, const std::string& kind);
    void rotateCounterWindow(Transaction& tx, const std::string& kind);
    // SUM(reference_score) of "raw_events" or "entities" (promoted rows only when
    // asked); 0.0 when empty. Any other table is refused (std::invalid_argument).
    double sumReferenceScore(Transaction& tx, const std::string& table, bool promotedOnly);
    // The weekly sweeps: when the window holds at least `minimumRetrievals`,
    // scores decay by `decayFactor` and rows below min(total × fraction, cap) go;
    // the window rotates either way. The number evicted.
    std::int64_t decayAndEvictEvents(std::int64_t minimumRetrievals, double decayFactor, double evictionCap,
                                     double evictionFraction);
    std::int64_t decayAndEvictEntities(std::int64_t minimumRetrievals, double decayFactor, double evictionCap,
                                       double evictionFraction);
    // Incubating entities first seen more than 14 days back, or more than 7 days
    // back while fewer than two events link them; the number removed.
    std::int64_t reapIncubatingEntities();
    // The entity with its vector and full-text rows; false when it did not exist.
    bool deleteEntity(const std::string& entityID);
    bool deleteEntity(Transaction& tx, const std::string& entityID);
    std::int64_t deleteEntitiesCreatedWithin(Transaction& tx, const std::string& modifier);

    // Writes one entity outside the pipeline: matched against the committed
    // entities, its description merged with the model when both are non-empty, its
    // embedding computed before the write. Returns the stored entity.
    Entity upsertEntity(const std::string& type, const std::string& name, const std::string& description,
                        const std::optional<std::vector<std::string>>& aliases = std::nullopt,
                        const std::optional<nlohmann::json>& metadata = std::nullopt,
                        const std::optional<std::string>& seenDate = std::nullopt, std::stop_token stop = {});

    // What a window deletion removed: the events and entities selected.
    struct RecentMemoryDeletion {
        std::int64_t events = 0;
        std::int64_t entities = 0;

        friend bool operator==(const RecentMemoryDeletion&, const RecentMemoryDeletion&) = default;
    };
    // Events and entities written since datetime('now', modifier), and the inbox
    // rows received in that window with their staging rows, in one transaction.
    RecentMemoryDeletion deleteMemoryCreatedSince(const std::string& modifier);
    // Empties every memory table in one transaction; the rows each DELETE reported,
    // by table name.
    std::map<std::string, std::int64_t> wipeAllMemory();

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
    // The backend for a model call; refused (std::logic_error) under the lock.
    LLMBackend& backendOutsideLock() const;
    // The description to stage for a draft: the incoming or current one, or the
    // model's merge of both. Runs outside the lock.
    std::string chooseDescription(const EntityIntentDraft& draft, std::stop_token stop);
    // The model's merge of two descriptions, with the user's profile (empty when it
    // cannot be read). Runs outside the lock.
    std::string mergeDescriptions(const std::string& type, const std::string& name,
                                  const std::string& current, const std::string& incoming,
                                  std::stop_token stop);
    // The decay-and-evict sweep of one kind ("events" or "entities").
    std::int64_t decayAndEvict(const std::string& kind, std::int64_t minimumRetrievals, double decayFactor,
                               double evictionCap, double evictionFraction);

    std::optional<std::vector<std::int64_t>> vectorEventCandidatesFromCopy(const Blob& embedding,
                                                                           const std::vector<KnnPlan>& plans,
                                                                           std::int64_t k,
                                                                           std::optional<std::int64_t> exact);
    // One step of bringing the event-vector copy up to date, holding the repository
    // for the step alone (its reader connections are opened and closed outside);
    // true once the copy is current. Call without holding the repository.
    bool refreshEventVectorsStep();

    std::shared_ptr<Database> db_;
    std::shared_ptr<LLMBackend> backend_;
    std::shared_ptr<const WallClock> clock_;
    // In-memory copy of the event vectors; absent without a connection.
    std::unique_ptr<EventVectorIndex> eventVectors_;

    mutable std::mutex mutex_;
    mutable std::atomic<std::thread::id> owner_{};
    bool inTransaction_ = false; // guarded by mutex_

    std::mutex loadStateMutex_;
    std::condition_variable loadEnded_;
    bool loadRunning_ = false; // guarded by loadStateMutex_
    std::mutex loadMutex_;
    // Last, so that it is stopped and joined before anything it uses goes.
    Task eventVectorLoad_; // guarded by loadMutex_
};

// The ids of the segments that look like the other lane leaking in: each
// segment quieter than `floorDBFS` that a segment of the other lane overlaps
// (strictly) with an energy more than `gapDB` above its own. Segments without an
// energy are never picked and never witnesses. In list order.
std::vector<std::int64_t> crossLaneOverlapFilter(const std::vector<MeetingTranscriptSegment>& segments,
                                                 double gapDB, double floorDBFS);

} // namespace kelvor
