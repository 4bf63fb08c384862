#pragma once

#include "chat/ChatMessage.h"
#include "runtime/Task.h"

#include <QList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QThreadPool;

namespace kelvor {
class AudioDevices;
class ChatDictationSession;
class SerialQueue;
} // namespace kelvor

namespace kelvor::app {

class ChatComposer;
class ChatSpeechRecorder;

// The composer area of the chat pane. It owns what the composer only shows:
// the text being written, the focus counter, dictation (the microphone
// recorder, one dictation session per dictation) and a one-line speech error
// above the card. The composer's actions become calls on the chat session
// (`Session`); the session's published state comes in through
// setSessionState.
//
// Dictation: the recorder's buffers reach the dictation session through one
// hand-over queue, in capture order and never on the capture thread; the
// session's texts are read on a thread of their own and appended to the text
// on the main thread. Leaving (destruction) stops the microphone at once and
// inserts nothing more. Main thread only.
class ChatComposerDock final : public QWidget {
    Q_OBJECT

public:
    // The chat session model as the dock uses it; an absent closure does nothing.
    struct Session {
        std::function<bool()> canSend;
        std::function<void(const QString& text)> sendMessage;
        // Stops the answer; the message it answered, to put back.
        std::function<std::optional<QString>()> cancelTurn;
        std::function<void(QList<QUrl>)> addAttachments;
        std::function<void(const QString& attachmentID)> removeAttachment;
        // A new dictation session; nullptr while the backend has not started.
        std::function<std::unique_ptr<ChatDictationSession>()> makeDictationSession;
    };

    struct SessionState {
        bool isStreaming = false;
        bool isCompacting = false;
        std::vector<ChatAttachmentItem> attachments;
    };

    enum class DictationState { idle, starting, recording, transcribing };

    static inline const QString placeholderText = QStringLiteral("Message Kelvor…");
    static inline const QString speechNotReadyMessage =
        QStringLiteral("Speech isn't ready yet — try again in a moment.");
    static inline const QString nothingHeardMessage = QStringLiteral("Didn't catch that — try again.");
    static inline const QString transcriptionFailedMessage = QStringLiteral(
        "Couldn't transcribe — the speech model may still be downloading. Try again in a moment.");

    ChatComposerDock(Session session, std::shared_ptr<AudioDevices> audio, QWidget* parent = nullptr,
                     QThreadPool* pool = nullptr);
    ~ChatComposerDock() override;

    void setSessionState(SessionState state);
    [[nodiscard]] const SessionState& sessionState() const { return sessionState_; }
    // Every attachment is "ready" (none passes).
    [[nodiscard]] bool attachmentsReady() const;

    // Operations (the composer's buttons and Return call them).
    void submit();
    void stopResponse();
    void toggleDictation();
    void startDictation();
    void stopDictation();
    void teardownDictation();
    void insertDictatedText(const QString& text);
    // `input` with a dictated `text` appended: one space apart unless the
    // input is empty or already ends with a space.
    [[nodiscard]] static QString appendingDictation(const QString& input, const QString& text);

    [[nodiscard]] const QString& inputText() const { return inputText_; }
    void setInputText(const QString& text);
    [[nodiscard]] int focusRequest() const { return focusRequest_; }
    [[nodiscard]] bool isTranscribing() const { return transcribing_; }
    [[nodiscard]] const std::optional<QString>& speechError() const { return speechError_; }
    [[nodiscard]] DictationState dictationState() const;

    [[nodiscard]] ChatComposer& composer() const { return *composer_; }
    [[nodiscard]] ChatSpeechRecorder& recorder() const { return *recorder_; }
    [[nodiscard]] QLabel& speechErrorLabel() const { return *errorLabel_; }

private:
    void refresh();
    void setSpeechError(std::optional<QString> message);
    void consumeTranscripts(const std::shared_ptr<ChatDictationSession>& dictation);
    void startRecorder(const std::shared_ptr<ChatDictationSession>& dictation);
    void transcriptArrived(std::uint64_t consumer, const QString& text);
    void transcriptsEnded(std::uint64_t consumer, bool failed);
    // Stops reading transcripts; a read already under way ends off the main thread.
    void cancelConsumer();
    void finishOnHandOver(std::shared_ptr<ChatDictationSession> dictation);
    SerialQueue& handOver();

    Session session_;
    SessionState sessionState_;
    ChatComposer* composer_;
    QLabel* errorLabel_;
    ChatSpeechRecorder* recorder_;
    QThreadPool& pool_;

    QString inputText_;
    int focusRequest_ = 0;
    bool transcribing_ = false;
    std::optional<QString> speechError_;
    bool sawAnyText_ = false;
    std::shared_ptr<ChatDictationSession> dictation_;
    std::uint64_t consumer_ = 0; // the transcript reader whose reports count
    Task consumeTask_;
    std::shared_ptr<SerialQueue> handOver_;
};

} // namespace kelvor::app
