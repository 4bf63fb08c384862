#include "agent/ChatService.h"
#include "agent/ChatTurnAttachments.h"
#include "agent/ChatTurnGate.h"
#include "attachments/ChatAttachmentRefMetadata.h"
#include "inference/ForegroundModelLeasing.h"
#include "inference/LLMBackend.h"
#include "memory/SchedulerGate.h"
#include "repository/MemoryRepository.h"
#include "runtime/TaskContext.h"
#include "util/Text.h"

#include <cmath>

namespace kelvor {

struct ChatService::Turn {
    std::string text;
    std::vector<ChatAttachmentRef> attachments;
    bool useHeavy = true;
    Stream<ChatEvent>::Sink* sink = nullptr;
    std::uint64_t id = 0;

    void emit(ChatEvent::Value event) const { sink->yield(ChatEvent{std::move(event)}); }
    [[nodiscard]] const std::stop_token& stop() const { return sink->stopToken(); }
};

namespace {

// Gives the scheduler gate's foreground count back however the turn ends.
class ForegroundWork {
public:
    explicit ForegroundWork(SchedulerGate* gate) : gate_(gate) {
        if (gate_ != nullptr) {
            gate_->beginForegroundWork();
        }
    }
    ForegroundWork(const ForegroundWork&) = delete;
    ForegroundWork& operator=(const ForegroundWork&) = delete;
    ~ForegroundWork() {
        if (gate_ != nullptr) {
            gate_->endForegroundWork();
        }
    }

private:
    SchedulerGate* gate_;
};

nlohmann::json metadataWithRawText(const ChatMessage& message) {
    if (!message.rawAssistantText) {
        return nullptr;
    }
    return nlohmann::json{{"raw_assistant_text", *message.rawAssistantText}};
}

} // namespace

ChatService::ChatService(std::string sessionID, ChatServiceParts parts, std::vector<ChatMessage> transcript,
                         std::optional<ChatMessage> summaryHead)
    : sessionID_(std::move(sessionID)),
      parts_(std::move(parts)),
      transcript_(std::move(transcript)),
      summaryHead_(std::move(summaryHead)) {
    approxTokens_ = recomputedTokensLocked();
}

ChatService::~ChatService() {
    if (parts_.backend) {
        for (const auto& session : retiredSessions_) {
            parts_.backend->resetSession(session);
        }
        if (kvSession_) {
            parts_.backend->resetSession(kvSession_);
        }
    }
    if (parts_.timers) {
        for (const auto& timer : {kvIdleTimer_, modelIdleTimer_}) {
            if (timer) {
                parts_.timers->cancel(*timer);
            }
        }
    }
}

std::shared_ptr<ChatService> ChatService::make(std::string sessionID, ChatServiceParts parts,
                                               std::vector<ChatMessage> transcript,
                                               std::optional<ChatMessage> summaryHead) {
    return std::shared_ptr<ChatService>(new ChatService(std::move(sessionID), std::move(parts),
                                                        std::move(transcript), std::move(summaryHead)));
}

std::shared_ptr<ChatService> ChatService::restore(const std::string& sessionID, ChatServiceParts parts) {
    MemoryRepository& repository = *parts.repository;
    if (!repository.chatSession(sessionID)) {
        repository.createChatSession(sessionID);
    }
    std::vector<ChatMessage> transcript;
    std::optional<ChatMessage> summaryHead;
    std::vector<ChatMessageRow> rows;
    if (const auto compaction = repository.chatCompaction(sessionID)) {
        rows = repository.chatMessagesAfter(sessionID, compaction->uptoMessageID);
        summaryHead = summaryHeadMessage(compaction->summary);
    } else {
        rows = repository.chatMessages(sessionID);
    }
    for (const ChatMessageRow& row : rows) {
        transcript.push_back(messageFromRow(row));
    }
    return make(sessionID, std::move(parts), std::move(transcript), std::move(summaryHead));
}

// ---- Messages ----

std::int64_t ChatService::estimateTokens(const ChatMessage& message, double charsPerToken) {
    const auto estimate = [charsPerToken](const std::string& text) {
        return static_cast<std::int64_t>(std::ceil(static_cast<double>(graphemeCount(text)) / charsPerToken));
    };
    std::int64_t tokens = estimate(message.content) + 4;
    if (message.name) {
        tokens += estimate(*message.name);
    }
    return tokens;
}

std::int64_t ChatService::estimateTokens(const std::vector<ChatMessage>& messages, double charsPerToken) {
    std::int64_t tokens = 0;
    for (const ChatMessage& message : messages) {
        tokens += estimateTokens(message, charsPerToken);
    }
    return tokens;
}

ChatMessage ChatService::summaryHeadMessage(const std::string& summary) {
    return ChatMessage::system("[Summary of earlier conversation]\n" + summary);
}

std::vector<ChatAttachmentRef> ChatService::attachmentRefsFromMetadata(const nlohmann::json& metadata) {
    return chatAttachmentRefsFromMessageMetadata(metadata);
}

ChatMessage ChatService::messageFromRow(const ChatMessageRow& row) {
    ChatMessage message = ChatMessage::make(row.role, row.content);
    message.createdAt = row.createdAt;
    message.name = row.toolName;
    message.messageID = row.id;
    message.attachmentRefs = attachmentRefsFromMetadata(row.metadata);
    if (row.metadata.is_object()) {
        if (const auto raw = row.metadata.find("raw_assistant_text");
            raw != row.metadata.end() && raw->is_string()) {
            message.rawAssistantText = raw->get<std::string>();
        }
    }
    return message;
}

std::vector<ChatMessage> ChatService::loadHistory() const {
    std::vector<ChatMessage> history;
    for (const ChatMessageRow& row : parts_.repository->chatMessages(sessionID_)) {
        history.push_back(messageFromRow(row));
    }
    return history;
}

std::int64_t ChatService::recomputedTokensLocked() const {
    const double perToken = parts_.policy.charsPerTokenEstimate;
    return estimateTokens(transcript_, perToken) +
           (summaryHead_ ? estimateTokens(*summaryHead_, perToken) : 0);
}

std::vector<ChatMessage> ChatService::contextMessages() const {
    const std::lock_guard lock(mutex_);
    std::vector<ChatMessage> messages;
    if (summaryHead_) {
        messages.push_back(*summaryHead_);
    }
    messages.insert(messages.end(), transcript_.begin(), transcript_.end());
    return messages;
}

std::vector<ChatMessage> ChatService::transcript() const {
    const std::lock_guard lock(mutex_);
    return transcript_;
}

std::optional<ChatMessage> ChatService::summaryHead() const {
    const std::lock_guard lock(mutex_);
    return summaryHead_;
}

std::int64_t ChatService::approxTokens() const {
    const std::lock_guard lock(mutex_);
    return approxTokens_;
}

bool ChatService::hasTurnInFlight() const {
    const std::lock_guard lock(mutex_);
    return inFlightTurn_.has_value();
}

std::size_t ChatService::userTurnCount() const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (auto it = transcript_.rbegin(); it != transcript_.rend() && it->role != "system"; ++it) {
        if (it->role == "user") {
            ++count;
        }
    }
    return count;
}

void ChatService::appendToTranscript(ChatMessage message) {
    const std::lock_guard lock(mutex_);
    approxTokens_ += estimateTokens(message, parts_.policy.charsPerTokenEstimate);
    transcript_.push_back(std::move(message));
}

// ---- Sending ----

Stream<ChatEvent> ChatService::send(const std::string& text, std::vector<ChatAttachmentRef> attachments,
                                    std::optional<bool> useHeavy) {
    return Stream<ChatEvent>::create(
        [self = shared_from_this(), text = trimmed(text), attachments = std::move(attachments),
         useHeavy](Stream<ChatEvent>::Sink& sink) { self->sendTask(text, attachments, useHeavy, sink); });
}

void ChatService::sendTask(const std::string& text, const std::vector<ChatAttachmentRef>& attachments,
                           std::optional<bool> useHeavy, Stream<ChatEvent>::Sink& sink) {
    if (text.empty() && attachments.empty()) {
        return;
    }
    if (const auto command = ChatCommandParser::parse(text)) {
        sink.yield(ChatEvent{ChatEvent::Final{execute(*command)}});
        return;
    }
    Turn turn{text, attachments, useHeavy.value_or(parts_.useHeavyByDefault), &sink, 0};
    {
        const std::lock_guard lock(mutex_);
        if (inFlightTurn_) {
            throw ChatError::turnInProgress();
        }
        turn.id = nextTurn_++;
    }
    try {
        const std::string finalText = runTurn(turn);
        turn.emit(ChatEvent::Final{finalText});
    } catch (const CancelledError&) {
        // Only this send's own turn is rolled back, never another one's.
        rollbackInFlightTurn(turn.id);
    }
}

std::string ChatService::runTurn(Turn& turn) {
    std::optional<ChatTurnGate::Holder> holder;
    if (parts_.turnGate) {
        holder = parts_.turnGate->tryAcquire();
        if (!holder) {
            turn.emit(ChatEvent::Queued{});
            holder.emplace(parts_.turnGate->acquire(turn.stop()));
            turn.emit(ChatEvent::Started{});
        }
    }
    // Destroyed in reverse order: the foreground count first, then the turn gate.
    const ForegroundWork foreground(parts_.gate.get());
    try {
        const auto agentPhase = [&] {
            return withInferencePriority(InferencePriority::interactive, [&] { return runAgent(turn); });
        };
        if (auto* leasing = dynamic_cast<ForegroundModelLeasing*>(parts_.backend.get())) {
            return leasing->withLeasedChatModel(turn.useHeavy, agentPhase);
        }
        return agentPhase();
    } catch (const CancelledError&) {
        rollbackInFlightTurn(turn.id);
        throw;
    } catch (...) {
        clearInFlightTurn(turn.id);
        throw;
    }
}

std::string ChatService::runAgent(Turn& turn) {
    cancelIdleRelease();
    if (parts_.attachmentIndexer) {
        parts_.attachmentIndexer->scheduleExtension(sessionID_);
    }
    const std::size_t userTurns = userTurnCount();
    std::vector<std::string> attachmentIDs;
    for (const ChatAttachmentRef& ref : turn.attachments) {
        attachmentIDs.push_back(ref.id);
    }
    ChatTurnAttachments::TurnContext context;
    if (parts_.attachmentIndexer) {
        context = parts_.attachmentIndexer->turnAttachmentContext(attachmentIDs, sessionID_,
                                                                  *parts_.repository, userTurns > 4);
    } else if (!attachmentIDs.empty()) {
        // Nothing can check the references: refuse rather than trust them.
        throw ChatError::attachmentNotFound(attachmentIDs.front());
    }
    const std::size_t before = transcript().size();

    MemoryRepository& repository = *parts_.repository;
    std::optional<std::int64_t> contextID;
    if (context.contextText) {
        const ChatMessageRow row = repository.appendChatMessage(sessionID_, "system", *context.contextText);
        contextID = row.id;
        ChatMessage message = ChatMessage::system(row.content);
        message.createdAt = row.createdAt;
        message.messageID = row.id;
        appendToTranscript(std::move(message));
    }
    const bool hasMetadata = context.metadata.is_object() && !context.metadata.empty();
    const ChatMessageRow userRow = repository.appendChatMessage(sessionID_, "user", turn.text, std::nullopt,
                                                                hasMetadata ? context.metadata : nullptr);
    {
        const std::lock_guard lock(mutex_);
        inFlightTurn_ = InFlightTurn{contextID.value_or(userRow.id), before, turn.id};
    }
    const std::vector<ChatMessage> history = contextMessages();
    ChatMessage userMessage = ChatMessage::user(turn.text);
    userMessage.createdAt = userRow.createdAt;
    userMessage.messageID = userRow.id;
    userMessage.attachmentRefs = attachmentRefsFromMetadata(context.metadata);
    appendToTranscript(std::move(userMessage));

    const std::string profile = repository.userProfile();
    const std::string prompt =
        systemPrompt(todayString(parts_.dateProvider->now(), parts_.calendar), profile);

    const ChatEventSink onEvent = [&turn](const ChatEvent& event) { turn.sink->yield(event); };
    const std::shared_ptr<SessionHandle> session = borrowKVSession();
    AgentContextResult result;
    try {
        result = parts_.agent->run(turn.text, history, prompt, repository, *parts_.backend, turn.useHeavy,
                                   session, sessionID_, onEvent, turn.stop());
    } catch (const CancelledError&) {
        returnKVSession();
        rollbackInFlightTurn(turn.id);
        throw;
    } catch (...) {
        returnKVSession();
        releaseKVSession();
        clearInFlightTurn(turn.id);
        scheduleIdleRelease();
        throw;
    }
    returnKVSession();
    if (turn.stop().stop_requested()) {
        throw CancelledError();
    }
    {
        std::unique_lock lock(mutex_);
        if (!inFlightTurn_ || inFlightTurn_->turn != turn.id) {
            lock.unlock();
            // cancelTurn rolled the turn back while the agent ran.
            settleAfterTurn();
            return result.finalText;
        }
    }
    persistTurn(result.messages, history.size() + 1, result.finalText);
    clearInFlightTurn(turn.id);
    if (approxTokens() > parts_.policy.compactionTriggerTokens) {
        compactIfNeeded(prompt, turn.useHeavy, onEvent);
    }
    settleAfterTurn();
    return result.finalText;
}

void ChatService::persistTurn(const std::vector<ChatMessage>& messages, std::size_t userIndex,
                              const std::string& finalText) {
    std::vector<ChatMessage> added;
    if (userIndex + 1 < messages.size()) {
        added.assign(messages.begin() + static_cast<std::ptrdiff_t>(userIndex + 1), messages.end());
    }
    const bool closingNeeded =
        finalText.empty() ? added.empty() || added.back().role != "assistant" || !added.back().content.empty()
                          : std::none_of(added.begin(), added.end(), [&](const ChatMessage& m) {
                                return m.role == "assistant" && m.content == finalText;
                            });
    if (closingNeeded) {
        added.push_back(ChatMessage::assistant(finalText));
    }
    for (const ChatMessage& message : added) {
        const ChatMessageRow row = parts_.repository->appendChatMessage(
            sessionID_, message.role, message.content, message.name, metadataWithRawText(message));
        ChatMessage stored = ChatMessage::make(row.role, row.content);
        stored.name = row.toolName;
        stored.createdAt = row.createdAt;
        stored.messageID = row.id;
        stored.toolCallID = message.toolCallID;
        stored.rawAssistantText = message.rawAssistantText;
        appendToTranscript(std::move(stored));
    }
}

void ChatService::clearInFlightTurn(std::uint64_t owner) {
    const std::lock_guard lock(mutex_);
    if (inFlightTurn_ && inFlightTurn_->turn == owner) {
        inFlightTurn_.reset();
    }
}

void ChatService::rollbackInFlightTurn(std::optional<std::uint64_t> owner) {
    InFlightTurn taken{};
    {
        const std::lock_guard lock(mutex_);
        if (!inFlightTurn_ || (owner && inFlightTurn_->turn != *owner)) {
            return;
        }
        taken = *inFlightTurn_;
        inFlightTurn_.reset();
    }
    try {
        parts_.repository->deleteChatMessagesFrom(sessionID_, taken.anchorMessageID);
    } catch (...) {
        // The conversation the model sees is rolled back all the same.
    }
    {
        const std::lock_guard lock(mutex_);
        if (transcript_.size() > taken.transcriptCountBefore) {
            transcript_.resize(taken.transcriptCountBefore);
            approxTokens_ = recomputedTokensLocked();
        }
    }
    releaseKVSession();
    scheduleIdleRelease();
}

void ChatService::cancelTurn() {
    rollbackInFlightTurn(std::nullopt);
}

} // namespace kelvor
