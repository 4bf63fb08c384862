#pragma once

#include "chat/ChatMessage.h"
#include "chat/streaming/StreamingDisplayModel.h"
#include "runtime/Clock.h"
#include "runtime/Stream.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {
class ChatService;
struct ChatAttachmentRef;
struct ChatEvent;
} // namespace kelvor

namespace kelvor::app {

class BackendCoordinator;

// One chat thread in the chat pane: a stored session (it has a session id)
// or a draft that its first send or attachment import stores. It holds the
// displayed messages and the composer's attachments, runs each turn on the
// session's ChatService and feeds the answer to its StreamingDisplayModel
// (owned for the model's whole life), then commits the answer as an
// assistant message. Failures become visible outcomes: an error reply in the
// thread, a failed attachment chip; history, titles and removals fail silently.
//
// Main thread only. The coordinator is held weakly; backend calls run on the
// coordinator's worker pool and come back by queued invocation guarded by a
// QPointer, so work finishing after the model is gone changes nothing. A
// turn's stream is read by one worker that posts each event, in order; every
// state change happens here. Each turn carries its own state, so the closing
// steps of an older turn never commit, reset or end a newer one. Answer text
// reaches the display at most once per 32 ms of the injected monotonic clock.
// The published properties announce their changes with the signals below,
// after the value has changed.
class ChatSessionModel final : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void()>;
    // How a turn is started on a service; by default ChatService::send with the
    // service's default model. Runs on a worker.
    using TurnOpener = std::function<Stream<ChatEvent>(ChatService& service, const std::string& text,
                                                       std::vector<ChatAttachmentRef> attachments)>;

    static constexpr std::chrono::milliseconds tokenCoalescing{32};
    static constexpr std::chrono::milliseconds attachmentPollInterval{500};

    // `clock` absent: the coordinator's clock, else the process's steady clock.
    ChatSessionModel(BackendCoordinator* coordinator, std::optional<QString> sessionID,
                     std::shared_ptr<Clock> clock = nullptr, TurnOpener openTurn = {});
    ~ChatSessionModel() override;
    ChatSessionModel(const ChatSessionModel&) = delete;
    ChatSessionModel& operator=(const ChatSessionModel&) = delete;

    // ---- Published state ----
    [[nodiscard]] const std::vector<ChatMessage>& messages() const { return messages_; }
    [[nodiscard]] bool isStreaming() const { return isStreaming_; }
    [[nodiscard]] bool isCompacting() const { return isCompacting_; }
    [[nodiscard]] const std::vector<ChatAttachmentItem>& attachments() const { return attachments_; }

    // ---- Other state ----
    [[nodiscard]] StreamingDisplayModel& streamingDisplay() { return streamingDisplay_; }
    [[nodiscard]] const std::optional<QString>& sessionID() const { return sessionID_; }
    [[nodiscard]] BackendCoordinator* coordinator() const;
    [[nodiscard]] bool didHydrate() const { return didHydrate_; }
    [[nodiscard]] bool didAutoTitle() const { return didAutoTitle_; }
    // A turn task is running (it may outlive isStreaming while its stream ends).
    [[nodiscard]] bool hasStreamTask() const { return streamTask_ != nullptr; }
    [[nodiscard]] bool isPollingAttachments() const { return attachmentPoll_ != nullptr; }
    [[nodiscard]] const std::optional<std::string>& streamingRawText() const { return streamingRawText_; }
    // How many stream items of any turn (events and ends) have reached the
    // main thread; lets a caller wait for one to be handled.
    [[nodiscard]] std::uint64_t turnItemsHandled() const { return turnItemsHandled_; }

    // Called once with the new id when this model has stored its session.
    std::function<void(const QString& sessionID)> onSessionCreated;
    // Called when a turn has ended (answered, failed or cancelled) and after a
    // successful automatic title.
    std::function<void()> onTurnDidComplete;

    // ---- Sending ----
    // No turn running, not compacting, every attachment "ready", coordinator present.
    [[nodiscard]] bool canSend() const;
    // Appends the user message (trimmed text, the ready attachments) and starts
    // its turn; does nothing for an empty message, while streaming, while an
    // attachment is not ready, or without a coordinator.
    void sendMessage(const QString& text);
    // Stops the running turn: the unanswered question leaves the thread, the
    // backend rolls the turn back, and its text is returned for the composer.
    // None (and no change) when nothing runs.
    std::optional<QString> cancelTurn();

    // ---- Attachments, history, titles ----
    // Imports the files one after the other into the thread (storing a draft
    // first); each becomes a chip, a failed one with the store's message.
    // `done` runs after the last file.
    void addAttachments(const std::vector<QUrl>& urls, Done done = {});
    // Drops the chip at once and deletes the stored copy (errors ignored).
    void removeAttachment(const QString& id, Done done = {});
    // Loads the stored history once into an empty, idle thread; failures are
    // silent and the next call tries again.
    void hydrateIfNeeded(Done done = {});
    // Asks once, after a thread's first answer, for a generated title.
    void autoTitleIfNeeded(const std::string& userText);
    // Empties the model after its chat was deleted and stops its work.
    void tearDown();
    // One pass of the attachment status poll.
    void refreshAttachmentStatuses(Done done = {});

signals:
    void messagesChanged();
    void isStreamingChanged();
    void isCompactingChanged();
    void attachmentsChanged();

private:
    struct TurnState;
    struct SessionCreation;
    struct AttachmentPoll;
    struct ImportBatch;
    using ServiceReply = std::function<void(std::shared_ptr<ChatService> service, std::exception_ptr error)>;

    // Turns.
    void runTurn(const std::shared_ptr<TurnState>& turn);
    void resolveChatService(const std::string& text, ServiceReply reply);
    void startReading(const std::shared_ptr<TurnState>& turn, std::shared_ptr<ChatService> service);
    void handleTurnEvent(const std::shared_ptr<TurnState>& turn, const ChatEvent& event);
    void handleStreamEnd(const std::shared_ptr<TurnState>& turn, std::exception_ptr error);
    void deliver(const std::string& chunk);
    void flushPending(TurnState& turn);
    void commitAssistantReply(const std::optional<std::string>& finalText);
    void completeTurn(bool isFirstTurn, const std::string& userText);
    void reportTurnError(const std::exception_ptr& error);
    void appendStartupReply();
    // The coordinator's not-ready error (why its start failed, once it has).
    [[nodiscard]] std::exception_ptr notReadyError() const;
    void scheduleEndTurn(const std::shared_ptr<TurnState>& turn);
    void endTurn(const std::shared_ptr<TurnState>& turn);
    [[nodiscard]] bool isCurrent(const std::shared_ptr<TurnState>& turn) const;
    void removeUnansweredUserMessage();
    void cancelBackendTurn();
    void resetStreamingDisplay();
    void clearAttachments();
    void stopTurnReading(TurnState& turn);

    // Sessions.
    void createSession(const std::optional<std::string>& title, ServiceReply reply);
    void adoptNewService(std::shared_ptr<ChatService> service, const std::string& id);
    void ensureSessionID(std::function<void(std::optional<std::string> id, std::exception_ptr error)> reply);

    // Attachments.
    void importNext(const std::shared_ptr<ImportBatch>& batch);
    void importFailed(const std::shared_ptr<ImportBatch>& batch, const QUrl& url,
                      const std::exception_ptr& error);
    void startAttachmentPoll();
    void stopAttachmentPoll();
    void pollAttachmentStatus(const std::shared_ptr<AttachmentPoll>& poll);
    void refreshAttachmentAt(std::size_t index, std::size_t count, Done done);

    // Published writers.
    void setMessages(std::vector<ChatMessage> messages);
    void appendMessage(ChatMessage message);
    void setStreaming(bool streaming);
    void setCompacting(bool compacting);
    void setAttachments(std::vector<ChatAttachmentItem> attachments);

    QPointer<BackendCoordinator> coordinator_;
    std::shared_ptr<Clock> clock_;
    TurnOpener openTurn_;

    std::vector<ChatMessage> messages_;
    bool isStreaming_ = false;
    bool isCompacting_ = false;
    std::vector<ChatAttachmentItem> attachments_;
    StreamingDisplayModel streamingDisplay_;
    std::optional<QString> sessionID_;
    std::optional<std::string> streamingRawText_;
    std::shared_ptr<TurnState> streamTask_;
    std::optional<QString> composerTextForActiveTurn_;
    std::shared_ptr<ChatService> chat_;
    bool didHydrate_ = false;
    std::shared_ptr<AttachmentPoll> attachmentPoll_;
    bool didAutoTitle_ = false;

    std::uint64_t nextTurnID_ = 1;
    std::uint64_t turnItemsHandled_ = 0;
    // Turns whose stream may still be read; stopped when the model goes.
    std::vector<std::weak_ptr<TurnState>> liveTurns_;
    std::shared_ptr<SessionCreation> creation_;
    std::vector<Done> hydrationWaiters_;
    bool hydrating_ = false;
    // Bumped by tearDown, so a history still loading for the deleted chat is dropped.
    std::uint64_t hydrationGeneration_ = 0;
    QThreadPool* pool_;
};

} // namespace kelvor::app
