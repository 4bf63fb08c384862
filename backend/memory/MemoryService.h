#pragma once

#include "memory/EventQueueing.h"
#include "memory/meetings/MeetingArtifacts.h"
#include "repository/MemoryRepository.h"
#include "store/EntityRecords.h"
#include "store/MeetingRecords.h"
#include "store/RawEventRecords.h"
#include "store/SummaryRecords.h"
#include "util/WallClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

class LLMBackend;

struct QueueResult {
    std::string status = "queued";
    std::string appName;
};

template <typename Item> struct CountedResult {
    std::int64_t count = 0;
    std::vector<Item> items;
};

template <typename Hit> struct SearchResult {
    std::string query;
    std::int64_t count = 0;
    std::vector<Hit> results;
};

struct EventsForDateResult {
    std::string date;
    std::int64_t count = 0;
    std::vector<RawEvent> events;
};

struct MeetingTranscriptInsertResult {
    std::string pipelineID;
    std::int64_t count = 0;
    std::vector<MeetingTranscriptSegment> segments;
};

struct EvictionResult {
    std::string status = "evicted";
    bool evicted = false;
};

// The period whose saved memory the user deletes.
enum class MemoryDeletionWindow { pastDay, pastWeek };
std::optional<MemoryDeletionWindow>
memoryDeletionWindowFromText(std::string_view text); // "pastDay", "pastWeek"
std::string memoryDeletionWindowText(MemoryDeletionWindow window);
std::string memoryDeletionWindowModifier(MemoryDeletionWindow window); // "-1 day", "-7 days"

// The memory engine's front door: queues captured events, answers queries,
// reads summaries and deletes memory. A monitor: thread-safe; its own state
// (the closed flag and the meeting-ready handler) is guarded by one lock that
// is never held while the repository, the backend or a hook runs. Starting a
// meeting and recovering an interrupted one take turns besides: each holds the
// meeting turn across its reads and writes of the meetings concerned. Every
// operation but close refuses with MemoryServiceError::closed once the service
// is closed; closing is final. Errors of the repository, the backend and the
// hooks reach the caller unchanged.
class MemoryService {
public:
    using Dictionary = nlohmann::json;
    using BatchHook = std::function<Dictionary()>;
    using PipelineBurstHook = std::function<Dictionary(std::int64_t batchSize)>;
    using Notifier = std::function<void()>;
    using MeetingReadyHandler = std::function<void(const MeetingPipeline&)>;

    struct Hooks {
        BatchHook runBatchHook;
        BatchHook runWeeklyBatchHook;
        PipelineBurstHook runPipelineBurstHook; // empty installs a burst that does nothing
        Notifier meetingTranscriptionNotifier;
    };

    // Without artifacts, meeting files live in MeetingArtifacts::defaultLocations().
    MemoryService(std::shared_ptr<MemoryRepository> repository, std::shared_ptr<LLMBackend> backend,
                  Hooks hooks = {}, std::shared_ptr<const WallClock> clock = systemWallClock(),
                  std::shared_ptr<MeetingArtifacts> artifacts = nullptr);
    MemoryService(const MemoryService&) = delete;
    MemoryService& operator=(const MemoryService&) = delete;
    ~MemoryService();

    // The burst installed when none is given: no work, answered in the usual shape.
    static Dictionary defaultPipelineBurst(std::int64_t batchSize);

    void start();
    // Unloads idle models (when there is a backend), then refuses from then on.
    // Never fails; a second call does nothing.
    void close();
    [[nodiscard]] bool isClosed() const;
    // Replaces the handler called when a stopped meeting is ready for
    // finalisation; an empty one removes it.
    void setOnMeetingReady(MeetingReadyHandler handler);

    // ---- Queueing ----
    QueueResult queueEvent(const EventCreateRequest& request);
    RawEventInbox queueEventReturningRow(const EventCreateRequest& request);

    // ---- Hooks ----
    Dictionary runDailyBatch();
    Dictionary runWeeklyBatch();
    Dictionary runPipelineBurst(std::int64_t batchSize);
    EvictionResult evictLightModel();

    // ---- Entities and events ----
    CountedResult<Entity> recentEntities(const std::optional<std::string>& type, std::int64_t limit);
    // The hits' reference scores and the week's retrieval counter are bumped.
    SearchResult<EntitySearchHit> searchEntities(const std::string& query, std::int64_t limit,
                                                 const std::optional<std::string>& type);
    std::optional<Entity> entity(const std::string& id);
    SearchResult<RawEventSearchHit> searchEvents(const std::string& query, std::int64_t limit);
    // False, without failing, when nothing has the id.
    bool deleteEntity(const std::string& id);
    bool deleteEvent(std::int64_t id);
    // The raw events of one UTC day (of one application when given), oldest first.
    EventsForDateResult eventsForDate(const std::string& date, const std::optional<std::string>& appName);

    // ---- Deletion ----
    // Every memory table emptied in one transaction: rows deleted per table.
    std::map<std::string, std::int64_t> deleteAllMemory();
    // What was saved in the window (events and entities, and the inbox rows
    // received in it), all or nothing.
    MemoryRepository::RecentMemoryDeletion deleteMemories(MemoryDeletionWindow window);

    // ---- Summaries ----
    std::optional<DailySummary> dailySummary(const std::string& date);
    // A day count wins; else both dates; else the 30 most recent.
    CountedResult<DailySummary> dailySummaries(std::optional<std::int64_t> dayCount,
                                               const std::optional<std::string>& firstDate,
                                               const std::optional<std::string>& lastDate);
    std::optional<WeeklySummary> weeklySummary(const std::string& weekStart);

    // ---- Meeting pipelines ----
    // Allowed status changes; no status moves to itself.
    static const std::map<std::string, std::set<std::string>>& meetingStatusTransitions();
    // Stops whatever is still recording first: one meeting records at a time.
    MeetingPipeline startMeeting(const std::optional<std::string>& title,
                                 const std::optional<Dictionary>& metadata);
    // Given metadata is merged over the stored one before the status check.
    // Chunks left: "stopped" and the transcription is woken; none: "summarizing"
    // and handed to the meeting-ready handler.
    MeetingPipeline stopMeeting(const std::string& id, const std::optional<Dictionary>& metadata);
    // Pipelines left recording by an earlier run are stopped (at most 100):
    // the chunks their capture folders hold unregistered are registered first
    // (each path once, each waking the transcription), and each ends when its
    // audio was last written (now when nothing tells). A meeting started by
    // this service is live, never interrupted: it is left alone, whenever the
    // recovery runs; a start and the recovery of a meeting take turns. One
    // whose files could not all be read now keeps recording, with what could
    // be registered, for a later start to try again, at most
    // maxRecoveryAttempts starts; then it ends with the audio it has. Once
    // `stop` is asked, the recovery ends between two chunks and leaves the rest
    // to the next start. Returns how many were stopped.
    static constexpr std::int64_t maxRecoveryAttempts = 3;
    std::int64_t recoverInterruptedMeetings(const std::stop_token& stop = {});
    MeetingAudioChunk recordMeetingChunk(const std::string& id, const std::string& lane, std::int64_t startMS,
                                         std::int64_t endMS, const std::string& path);
    MeetingTranscriptInsertResult markMeetingTranscribing(const std::string& id,
                                                          const std::vector<Dictionary>& segments);
    std::optional<MeetingPipeline> meetingPipeline(const std::string& id);
    std::optional<MeetingPipeline> updateMeetingPipelineMetadata(const std::string& id,
                                                                 const Dictionary& metadata);
    std::int64_t maxMeetingChunkEndMS(const std::string& id);
    CountedResult<MeetingPipeline> listMeetingPipelines(std::int64_t limit,
                                                        const std::optional<std::string>& status);
    std::optional<MeetingPipeline> renameMeetingPipeline(const std::string& id,
                                                         const std::optional<std::string>& title);
    void validateMeetingStatusTransition(const std::string& id, const std::string& target);

    // ---- Meeting notes, transcripts and files ----
    void updateMeetingNoteTitle(const std::string& id, const std::optional<std::string>& title);
    void updateMeetingNoteMetadata(const std::string& id, const std::string& notesMarkdown);
    void updateMeetingNoteSummary(const std::string& id, const std::string& summary);
    void updateMeetingNoteStructured(const std::string& id, const std::vector<std::string>& decisions,
                                     const std::vector<std::string>& people,
                                     const std::vector<Dictionary>& actionItems);
    bool reindexMeetingNote(const std::string& id);
    // Pending and folded segments; suppressed ones are left out.
    std::vector<MeetingTranscriptSegment> meetingTranscriptSegments(const std::string& pipelineID);
    std::optional<MeetingNote> meetingNote(const std::string& id);
    CountedResult<MeetingNote> listMeetingNotes(std::int64_t limit);
    // With its diarisation track.
    bool deleteMeetingNote(const std::string& id);
    std::vector<MeetingTranscriptLine> meetingTranscript(const std::string& id);
    // With its chunk files, capture folders and diarisation track (after the commit).
    bool deleteMeetingPipeline(const std::string& id);
    // Every pipeline's track and every registered or live capture folder is kept.
    void purgeOrphanedMeetingArtifacts();
    SearchResult<MeetingNoteSearchHit> searchMeetingNotes(const std::string& query, std::int64_t limit,
                                                          const std::optional<std::string>& date);

    [[nodiscard]] MeetingArtifacts& meetingArtifacts() const noexcept { return *artifacts_; }

private:
    void checkOpen() const;
    std::optional<MeetingPipeline> writeStatus(const std::string& id, const std::string& status,
                                               bool stampEnd);
    Dictionary mergedMetadata(const std::string& id, const Dictionary& given);
    void notifyTranscription() const;
    // Stops what still records, a start's first step (its caller holds the meeting turn).
    void stopRecordingPipelines();
    enum class Recovery { ended, held, stopped };
    // Registers what an interrupted recording left on disk and stops it where
    // its audio ended; `held`, leaving it recording, when some of its files
    // could not be read now (unless `evenIfIncomplete`, or it was held often
    // enough); `stopped` when asked to stop first. The caller holds the meeting turn.
    Recovery stopInterrupted(const std::string& id, bool evenIfIncomplete, const std::stop_token& stop);
    // The turn a start and the recovery of a meeting take, one at a time.
    [[nodiscard]] std::unique_lock<std::mutex> takeMeetingTurn() const;
    RawEventInbox enqueue(const EventCreateRequest& request);

    const std::shared_ptr<MemoryRepository> repository_;
    const std::shared_ptr<LLMBackend> backend_;
    const Hooks hooks_;
    const std::shared_ptr<const WallClock> clock_;
    const std::shared_ptr<MeetingArtifacts> artifacts_;

    // Held across a start's stop-and-create and across the recovery of one
    // meeting, never while mutex_ is held (it may be taken inside).
    mutable std::mutex meetingTurn_;
    mutable std::mutex mutex_;
    bool started_ = false;               // guarded by mutex_
    bool closed_ = false;                // guarded by mutex_
    MeetingReadyHandler onMeetingReady_; // guarded by mutex_
    std::set<std::string> startedHere_;  // guarded by mutex_: pipelines this service started
};

} // namespace kelvor
