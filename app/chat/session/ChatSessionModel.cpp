#include "chat/session/ChatSessionModel.h"

#include "agent/ChatService.h"
#include "chat/session/ChatMessageRecords.h"
#include "chat/session/ChatSessionModelState.h"
#include "chat/session/ProvisionalChatTitle.h"
#include "coordinator/BackendCoordinator.h"
#include "runtime/Log.h"
#include "util/Text.h"

#include <QThreadPool>
#include <algorithm>
#include <stop_token>

namespace kelvor::app {
namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };

const char* const startupReply = "Kelvor is still starting up. Try again in a moment.";
const char* const errorReplyPrefix = "Sorry \u2014 Kelvor hit an error: ";

std::shared_ptr<Clock> clockFor(std::shared_ptr<Clock> clock, BackendCoordinator* coordinator) {
    if (clock) {
        return clock;
    }
    return coordinator != nullptr ? coordinator->clock() : Clock::steady();
}

} // namespace

ChatSessionModel::ChatSessionModel(BackendCoordinator* coordinator, std::optional<QString> sessionID,
                                   std::shared_ptr<Clock> clock, TurnOpener openTurn)
    : coordinator_(coordinator),
      clock_(clockFor(std::move(clock), coordinator)),
      openTurn_(openTurn ? std::move(openTurn)
                         : TurnOpener([](ChatService& service, const std::string& text,
                                         std::vector<ChatAttachmentRef> attachments) {
                               return service.send(text, std::move(attachments));
                           })),
      streamingDisplay_(clock_),
      sessionID_(std::move(sessionID)),
      pool_(coordinator != nullptr ? &coordinator->workerPool() : QThreadPool::globalInstance()) {}

ChatSessionModel::~ChatSessionModel() {
    // Workers still reading a stream stop; what they post finds the model gone.
    for (const std::weak_ptr<TurnState>& weak : liveTurns_) {
        if (const auto turn = weak.lock()) {
            turn->reading.request_stop();
        }
    }
}

BackendCoordinator* ChatSessionModel::coordinator() const {
    return coordinator_;
}

std::exception_ptr ChatSessionModel::notReadyError() const {
    return std::make_exception_ptr(coordinator_ ? coordinator_->notReadyError() : BackendCoordinatorError());
}

// ---- Published writers ----

void ChatSessionModel::setMessages(std::vector<ChatMessage> messages) {
    if (messages_ != messages) {
        messages_ = std::move(messages);
        emit messagesChanged();
    }
}

void ChatSessionModel::appendMessage(ChatMessage message) {
    messages_.push_back(std::move(message));
    emit messagesChanged();
}

void ChatSessionModel::setStreaming(bool streaming) {
    if (isStreaming_ != streaming) {
        isStreaming_ = streaming;
        emit isStreamingChanged();
    }
}

void ChatSessionModel::setCompacting(bool compacting) {
    if (isCompacting_ != compacting) {
        isCompacting_ = compacting;
        emit isCompactingChanged();
    }
}

void ChatSessionModel::setAttachments(std::vector<ChatAttachmentItem> attachments) {
    if (attachments_ != attachments) {
        attachments_ = std::move(attachments);
        emit attachmentsChanged();
    }
}

// ---- Sending ----

bool ChatSessionModel::canSend() const {
    const bool allReady = std::ranges::all_of(
        attachments_, [](const ChatAttachmentItem& item) { return isReadyAttachmentStatus(item.status); });
    return !isStreaming_ && !isCompacting_ && allReady && coordinator_;
}

void ChatSessionModel::sendMessage(const QString& text) {
    const std::string message = trimmed(text.toStdString());
    const bool allReady = std::ranges::all_of(
        attachments_, [](const ChatAttachmentItem& item) { return isReadyAttachmentStatus(item.status); });
    if ((message.empty() && attachments_.empty()) || isStreaming_ || !allReady || !coordinator_) {
        return;
    }
    auto turn = std::make_shared<TurnState>();
    turn->id = nextTurnID_++;
    turn->text = message;
    turn->isFirstTurn = messages_.empty() && !didAutoTitle_;
    std::vector<ChatMessageAttachment> sent;
    for (const ChatAttachmentItem& item : attachments_) {
        turn->attachments.push_back(attachmentRef(item));
        sent.push_back(messageAttachment(item));
    }
    composerTextForActiveTurn_ = QString::fromStdString(message);
    appendMessage(
        newChatMessage(ChatMessage::Role::user, message, std::chrono::system_clock::now(), std::move(sent)));
    clearAttachments();
    resetStreamingDisplay();
    setStreaming(true);
    // An older turn's handle is replaced, not cancelled; its late steps find
    // that it is no longer current.
    streamTask_ = turn;
    std::erase_if(liveTurns_, [](const std::weak_ptr<TurnState>& weak) { return weak.expired(); });
    liveTurns_.push_back(turn);
    runTurn(turn);
}

void ChatSessionModel::clearAttachments() {
    stopAttachmentPoll();
    setAttachments({});
}

void ChatSessionModel::resetStreamingDisplay() {
    streamingRawText_ = std::string();
    streamingDisplay_.reset();
    streamingDisplay_.updateDisplayedPhase(true);
    if (streamingDisplay_.onDraftChanged) {
        const auto callback = streamingDisplay_.onDraftChanged;
        callback(streamingDisplay_.segments(), streamingDisplay_.tail());
    }
}

bool ChatSessionModel::isCurrent(const std::shared_ptr<TurnState>& turn) const {
    return streamTask_ == turn && !turn->cancelled;
}

void ChatSessionModel::runTurn(const std::shared_ptr<TurnState>& turn) {
    resolveChatService(turn->text,
                       [this, turn](std::shared_ptr<ChatService> service, std::exception_ptr error) {
                           if (turn->cancelled) {
                               scheduleEndTurn(turn);
                           } else if (error) {
                               reportTurnError(error);
                               scheduleEndTurn(turn);
                           } else if (!service) {
                               appendStartupReply();
                               scheduleEndTurn(turn);
                           } else {
                               startReading(turn, std::move(service));
                           }
                       });
}

void ChatSessionModel::resolveChatService(const std::string& text, ServiceReply reply) {
    if (!coordinator_) {
        reply(nullptr, nullptr);
        return;
    }
    if (sessionID_) {
        coordinator_->openChatService(sessionID_->toStdString(),
                                      Reply<std::shared_ptr<ChatService>>(guardedBy(
                                          this, [this, reply](Outcome<std::shared_ptr<ChatService>> opened) {
                                              if (!opened.ok()) {
                                                  reply(nullptr, opened.error());
                                                  return;
                                              }
                                              chat_ = opened.value();
                                              reply(chat_, nullptr);
                                          })));
        return;
    }
    createSession(provisionalChatTitle(text), std::move(reply));
}

void ChatSessionModel::createSession(const std::optional<std::string>& title, ServiceReply reply) {
    if (creation_) {
        // A send and an import that overlap share the one new session.
        creation_->waiters.push_back(std::move(reply));
        return;
    }
    if (!coordinator_) {
        reply(nullptr, notReadyError());
        return;
    }
    creation_ = std::make_shared<SessionCreation>();
    creation_->waiters.push_back(std::move(reply));
    coordinator_->newChatService(
        title, Reply<std::shared_ptr<ChatService>>(
                   guardedBy(this, [this](Outcome<std::shared_ptr<ChatService>> created) {
                       const std::shared_ptr<SessionCreation> creation = std::exchange(creation_, nullptr);
                       if (created.ok()) {
                           const std::shared_ptr<ChatService> service = created.value();
                           adoptNewService(service, service->sessionID());
                           for (const ServiceReply& waiter : creation->waiters) {
                               waiter(service, nullptr);
                           }
                           return;
                       }
                       for (const ServiceReply& waiter : creation->waiters) {
                           waiter(nullptr, created.error());
                       }
                   })));
}

void ChatSessionModel::adoptNewService(std::shared_ptr<ChatService> service, const std::string& id) {
    chat_ = std::move(service);
    sessionID_ = QString::fromStdString(id);
    didHydrate_ = true; // a new session has no history to load
    if (onSessionCreated) {
        const auto callback = onSessionCreated;
        callback(*sessionID_);
    }
}

void ChatSessionModel::startReading(const std::shared_ptr<TurnState>& turn,
                                    std::shared_ptr<ChatService> service) {
    const QPointer<QObject> guard(this);
    const auto post = [guard](auto action) {
        BackendCall::post(guard, [guard, action = std::move(action)] {
            action(*static_cast<ChatSessionModel*>(guard.data()));
        });
    };
    pool_->start([post, turn, service = std::move(service), open = openTurn_, text = turn->text,
                  attachments = turn->attachments, stop = turn->reading.get_token()]() mutable {
        std::exception_ptr failure;
        try {
            Stream<ChatEvent> stream = open(*service, text, std::move(attachments));
            // A stop reaches the turn when it is asked for, on the asking
            // thread: waiting for this worker to wake could let a loaded
            // machine finish and store a turn the user has already stopped.
            const std::stop_callback cancelTurn(stop, [&stream] { stream.cancel(); });
            while (std::optional<ChatEvent> event = stream.next(stop)) {
                post([turn, event = std::move(*event)](ChatSessionModel& model) {
                    model.handleTurnEvent(turn, event);
                });
            }
        } catch (...) {
            failure = std::current_exception();
        }
        post([turn, failure](ChatSessionModel& model) { model.handleStreamEnd(turn, failure); });
    });
}

void ChatSessionModel::handleTurnEvent(const std::shared_ptr<TurnState>& turn, const ChatEvent& event) {
    ++turnItemsHandled_;
    if (!isCurrent(turn)) {
        return; // cancelled or superseded: its events change nothing
    }
    std::visit(Overloaded{
                   [&](const ChatEvent::Token& token) {
                       turn->pending += token.text;
                       const Clock::TimePoint now = clock_->now();
                       if (turn->lastDelivery && now - *turn->lastDelivery < tokenCoalescing) {
                           return;
                       }
                       if (!turn->pending.empty()) {
                           turn->lastDelivery = now;
                           deliver(std::exchange(turn->pending, std::string()));
                       }
                   },
                   [&](const ChatEvent::ToolStarted& started) {
                       streamingDisplay_.toolStarted(started.name, started.arguments);
                   },
                   [&](const ChatEvent::ToolFinished& finished) {
                       streamingDisplay_.toolFinished(finished.name, finished.result);
                   },
                   [&](const ChatEvent::Queued&) { streamingDisplay_.turnQueued(); },
                   [&](const ChatEvent::Started&) { streamingDisplay_.turnStarted(); },
                   [&](const ChatEvent::Compacting&) {
                       flushPending(*turn);
                       commitAssistantReply(std::nullopt);
                       setCompacting(true);
                   },
                   [&](const ChatEvent::Compacted&) { setCompacting(false); },
                   [&](const ChatEvent::Final& answer) {
                       flushPending(*turn);
                       commitAssistantReply(answer.text);
                   },
               },
               event.value);
}

void ChatSessionModel::flushPending(TurnState& turn) {
    if (!turn.pending.empty()) {
        deliver(std::exchange(turn.pending, std::string()));
    }
}

void ChatSessionModel::deliver(const std::string& chunk) {
    if (!streamingRawText_) {
        return; // committed, failed or cancelled: late text is dropped
    }
    *streamingRawText_ += chunk;
    streamingDisplay_.appendAnswerText(chunk);
}

void ChatSessionModel::handleStreamEnd(const std::shared_ptr<TurnState>& turn, std::exception_ptr error) {
    ++turnItemsHandled_;
    if (isCurrent(turn)) {
        if (!error) {
            flushPending(*turn);
            completeTurn(turn->isFirstTurn, turn->text);
        } else {
            turn->pending.clear();
            reportTurnError(error);
        }
    }
    scheduleEndTurn(turn);
}

void ChatSessionModel::commitAssistantReply(const std::optional<std::string>& finalText) {
    if (!streamingRawText_) {
        return;
    }
    std::string text = !streamingRawText_->empty() ? *streamingRawText_ : finalText.value_or(std::string());
    std::vector<ChatMessage::ToolStep> steps;
    for (const StreamingToolStep& step : streamingDisplay_.completedToolSteps()) {
        steps.push_back(toolStep(step));
    }
    streamingRawText_.reset();
    streamingDisplay_.reset();
    setStreaming(false);
    if (trimmedView(text).empty()) {
        return; // a blank answer keeps no message and no steps
    }
    appendMessage(newChatMessage(ChatMessage::Role::assistant, std::move(text),
                                 std::chrono::system_clock::now(), {}, std::move(steps)));
}

void ChatSessionModel::completeTurn(bool isFirstTurn, const std::string& userText) {
    commitAssistantReply(std::nullopt);
    if (isFirstTurn) {
        autoTitleIfNeeded(userText);
    }
}

void ChatSessionModel::reportTurnError(const std::exception_ptr& error) {
    streamingRawText_.reset();
    streamingDisplay_.reset();
    setStreaming(false);
    setCompacting(false);
    const std::string description = describeError(error);
    // The reply is the only other trace of a failed turn; the log keeps it for whoever diagnoses it.
    Log::category("chat.session")->warn("chat turn failed: {}", description);
    appendMessage(newChatMessage(ChatMessage::Role::assistant, errorReplyPrefix + description,
                                 std::chrono::system_clock::now()));
}

void ChatSessionModel::appendStartupReply() {
    streamingRawText_.reset();
    streamingDisplay_.reset();
    setStreaming(false);
    setCompacting(false);
    appendMessage(
        newChatMessage(ChatMessage::Role::assistant, startupReply, std::chrono::system_clock::now()));
}

void ChatSessionModel::scheduleEndTurn(const std::shared_ptr<TurnState>& turn) {
    QMetaObject::invokeMethod(
        this, [this, turn] { endTurn(turn); }, Qt::QueuedConnection);
}

void ChatSessionModel::endTurn(const std::shared_ptr<TurnState>& turn) {
    // A turn that was stopped and followed by a newer one leaves that one running.
    if (!streamTask_ || streamTask_ == turn) {
        setStreaming(false);
        setCompacting(false);
        streamTask_.reset();
        composerTextForActiveTurn_.reset();
    }
    std::erase_if(liveTurns_, [&](const std::weak_ptr<TurnState>& weak) {
        const auto live = weak.lock();
        return !live || live == turn;
    });
    if (onTurnDidComplete) {
        const auto callback = onTurnDidComplete;
        callback();
    }
}

std::optional<QString> ChatSessionModel::cancelTurn() {
    if (!isStreaming_ && !isCompacting_) {
        return std::nullopt;
    }
    const std::optional<QString> saved = std::exchange(composerTextForActiveTurn_, std::nullopt);
    streamingRawText_.reset();
    streamingDisplay_.reset();
    if (streamTask_) {
        stopTurnReading(*streamTask_);
        streamTask_.reset();
    }
    setStreaming(false);
    setCompacting(false);
    removeUnansweredUserMessage();
    cancelBackendTurn();
    return saved;
}

void ChatSessionModel::stopTurnReading(TurnState& turn) {
    turn.cancelled = true;
    turn.reading.request_stop();
}

void ChatSessionModel::removeUnansweredUserMessage() {
    if (!messages_.empty() && messages_.back().role == ChatMessage::Role::user) {
        messages_.pop_back();
        emit messagesChanged();
    }
}

void ChatSessionModel::cancelBackendTurn() {
    if (!chat_) {
        return;
    }
    BackendCall::run(
        this, *pool_, [chat = chat_] { chat->cancelTurn(); }, Reply<>([](const Outcome<>&) {}));
}

} // namespace kelvor::app
