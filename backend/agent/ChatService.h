#pragma once

#include "agent/AgentRunning.h"
#include "agent/ChatCommand.h"
#include "agent/ChatEvent.h"
#include "inference/Vocabulary.h"
#include "runtime/Stream.h"
#include "runtime/TimerQueue.h"
#include "store/ChatRecords.h"
#include "util/WallClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kelvor {

class ChatTurnAttachments;
class ChatTurnGate;
class LLMBackend;
class MemoryRepository;
class MemoryService;
class SchedulerGate;

// The calendar a chat reads dates in: the local date of an instant.
using ChatCalendar = std::function<std::chrono::year_month_day(WallClock::TimePoint)>;

// The system's Gregorian calendar in the process's current time zone.
ChatCalendar localCalendar();

// When a conversation is compacted, and how its size is estimated.
struct ChatTranscriptPolicy {
    std::int64_t compactionTriggerTokens = 64000;
    std::int64_t compactionTargetTokens = 32000;
    double charsPerTokenEstimate = 3.5;
};

// How long the active session keeps its KV session and the models after a turn.
struct ChatIdlePolicy {
    double kvIdleSeconds = 60;
    double modelIdleSeconds = 120;
};

// What a chat service works with. Optional parts may be null.
struct ChatServiceParts {
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<MemoryRepository> repository;
    std::shared_ptr<LLMBackend> backend;
    std::shared_ptr<SchedulerGate> gate;    // optional: foreground count held during turns
    std::shared_ptr<ChatTurnGate> turnGate; // optional: one turn at a time in the application
    std::shared_ptr<AgentRunning> agent;
    std::shared_ptr<const WallClock> dateProvider;
    ChatCalendar calendar;
    bool useHeavyByDefault = true;
    ChatTranscriptPolicy policy;
    ChatIdlePolicy idlePolicy;
    std::shared_ptr<ChatTurnAttachments> attachmentIndexer; // optional
    std::shared_ptr<TimerQueue> timers;                     // optional: no idle release without it
    // Called after a confirmed wipe of the memory database (optional).
    std::function<void()> afterMemoryWipe;
};

// The backend of one chat thread: its model-visible conversation (the
// transcript after the last compaction, headed by an optional summary), its
// KV session, and its turns. A monitor: thread-safe; one mutex guards the
// conversation state and is never held while the repository, the model, the
// agent or another service runs. Turns of all threads are serialised by the
// shared turn gate. A KV session is never reset while a generation uses it:
// a release asked for meanwhile is carried out when the generation ends.
// Create with make() or restore(); idle timers hold only weak references.
class ChatService : public std::enable_shared_from_this<ChatService> {
public:
    struct PlannedCut {
        std::size_t cut;            // first transcript position kept
        std::int64_t uptoMessageID; // the last stored message dropped
        friend bool operator==(const PlannedCut&, const PlannedCut&) = default;
    };

    static std::shared_ptr<ChatService> make(std::string sessionID, ChatServiceParts parts,
                                             std::vector<ChatMessage> transcript,
                                             std::optional<ChatMessage> summaryHead);
    // The stored conversation after the compaction watermark; the session row
    // is created when missing. Throws the repository's errors.
    static std::shared_ptr<ChatService> restore(const std::string& sessionID, ChatServiceParts parts);

    ChatService(const ChatService&) = delete;
    ChatService& operator=(const ChatService&) = delete;
    ~ChatService();

    [[nodiscard]] const std::string& sessionID() const noexcept { return sessionID_; }

    // A command's reply as a single final item, or one turn's events ending
    // with final. Ends with ChatError::turnInProgress while a turn of this
    // service is storing its messages; cancelling the stream rolls the turn back.
    Stream<ChatEvent> send(const std::string& text, std::vector<ChatAttachmentRef> attachments,
                           std::optional<bool> useHeavy = std::nullopt);
    // Rolls back the turn in flight; the running turn then stores nothing.
    void cancelTurn();
    // Every stored message of the thread, oldest first.
    std::vector<ChatMessage> loadHistory() const;

    [[nodiscard]] std::vector<ChatMessage> contextMessages() const;
    [[nodiscard]] std::vector<ChatMessage> transcript() const;
    [[nodiscard]] std::optional<ChatMessage> summaryHead() const;
    [[nodiscard]] std::int64_t approxTokens() const;
    [[nodiscard]] bool hasTurnInFlight() const;
    [[nodiscard]] bool hasKVSession() const;
    // User messages at the end of the transcript after its last system message.
    [[nodiscard]] std::size_t userTurnCount() const;

    // ---- Commands ----
    std::string execute(const ChatCommand& command);

    // ---- Compaction ----
    [[nodiscard]] std::optional<PlannedCut> compactionPlan() const;
    void compactIfNeeded(const std::string& prompt, bool useHeavy, const ChatEventSink& sink);

    // ---- Idle release ----
    void releaseKVSession();
    void settleAfterTurn();
    void scheduleIdleRelease();
    void cancelIdleRelease();
    void setActiveSlot(bool active);
    [[nodiscard]] bool isActiveSlot() const;

    // ---- Helpers ----
    static std::int64_t estimateTokens(const ChatMessage& message, double charsPerToken);
    static std::int64_t estimateTokens(const std::vector<ChatMessage>& messages, double charsPerToken);
    static ChatMessage summaryHeadMessage(const std::string& summary);
    static ChatMessage messageFromRow(const ChatMessageRow& row);
    // The "attachments" entries of a message's metadata that read as references.
    static std::vector<ChatAttachmentRef> attachmentRefsFromMetadata(const nlohmann::json& metadata);

    // "2027-01-05": the date of the instant in the calendar, zero-filled.
    static std::string todayString(WallClock::TimePoint now, const ChatCalendar& calendar);
    // The persona and working rules, today's date and the user's profile
    // (trimmed; a blank one is replaced by a fixed sentence).
    static std::string systemPrompt(const std::string& today, const std::string& profile);

private:
    struct InFlightTurn {
        std::int64_t anchorMessageID;
        std::size_t transcriptCountBefore;
        std::uint64_t turn; // which send task owns it
    };
    struct Turn;

    ChatService(std::string sessionID, ChatServiceParts parts, std::vector<ChatMessage> transcript,
                std::optional<ChatMessage> summaryHead);

    void sendTask(const std::string& text, const std::vector<ChatAttachmentRef>& attachments,
                  std::optional<bool> useHeavy, Stream<ChatEvent>::Sink& sink);
    std::string runTurn(Turn& turn);
    std::string runAgent(Turn& turn);
    void persistTurn(const std::vector<ChatMessage>& messages, std::size_t userIndex,
                     const std::string& finalText);
    // Rolls back the in-flight turn; with `owner`, only that send task's turn.
    void rollbackInFlightTurn(std::optional<std::uint64_t> owner);
    void clearInFlightTurn(std::uint64_t owner);
    void appendToTranscript(ChatMessage message);
    std::int64_t recomputedTokensLocked() const;

    // The KV session for a generation, made when missing; counted in use until returned.
    std::shared_ptr<SessionHandle> borrowKVSession();
    void returnKVSession();
    // Makes `session` the KV session, counted in use; the previous one is released.
    void installBorrowedKVSession(std::shared_ptr<SessionHandle> session);
    // Forgets the session: reset now, or once no generation runs. Under the lock.
    std::shared_ptr<SessionHandle> retireLocked(std::shared_ptr<SessionHandle> session);
    void kvIdleFired(std::uint64_t generation);
    void modelIdleFired(std::uint64_t generation);

    const std::string sessionID_;
    const ChatServiceParts parts_;

    mutable std::mutex mutex_;
    std::vector<ChatMessage> transcript_;
    std::optional<ChatMessage> summaryHead_;
    std::int64_t approxTokens_ = 0;
    std::shared_ptr<SessionHandle> kvSession_;
    int kvUsers_ = 0; // generations of this service running now
    // Released while a generation ran: reset once none runs.
    std::vector<std::shared_ptr<SessionHandle>> retiredSessions_;
    std::optional<InFlightTurn> inFlightTurn_;
    std::uint64_t nextTurn_ = 1;
    bool isActiveSlot_ = false;
    std::uint64_t idleGeneration_ = 0;
    std::optional<TimerQueue::TimerID> kvIdleTimer_;
    std::optional<TimerQueue::TimerID> modelIdleTimer_;
};

} // namespace kelvor
