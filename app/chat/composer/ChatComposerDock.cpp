#include "chat/composer/ChatComposerDock.h"

#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatSpeechRecorder.h"
#include "coordinator/BackendCall.h"
#include "design/Palette.h"
#include "design/TextStyles.h"
#include "models/speech/ChatDictationSession.h"
#include "runtime/CancelledError.h"
#include "runtime/SerialQueue.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

namespace kelvor::app {

namespace {

constexpr int errorFadeMilliseconds = 200;

// The sound layer's own descriptions ("cannot reach the sound server: …")
// are shown as sentences.
QString asSentence(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        if (!text.endsWith(u'.')) {
            text += u'.';
        }
    }
    return text;
}

} // namespace

ChatComposerDock::ChatComposerDock(Session session, std::shared_ptr<AudioDevices> audio, QWidget* parent,
                                   QThreadPool* pool)
    : QWidget(parent),
      session_(std::move(session)),
      composer_(new ChatComposer(this)),
      errorLabel_(new QLabel(this)),
      recorder_(new ChatSpeechRecorder(std::move(audio), pool, this)),
      pool_(pool != nullptr ? *pool : *QThreadPool::globalInstance()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setFont(kelvorFont(12));
    errorLabel_->setWordWrap(true);
    setForeground(*errorLabel_, kelvorGray());
    // The line sits 6 above the card, 8 in from its edge.
    errorLabel_->setContentsMargins(ChatComposer::shadowMargins().left() + 8, 0,
                                    ChatComposer::shadowMargins().right() + 8, 0);
    auto* fade = new QGraphicsOpacityEffect(errorLabel_);
    fade->setOpacity(1);
    errorLabel_->setGraphicsEffect(fade);
    errorLabel_->hide();
    column->addWidget(errorLabel_);
    column->addWidget(composer_);

    connect(composer_, &ChatComposer::textChanged, this, [this](const QString& text) { inputText_ = text; });
    connect(recorder_, &ChatSpeechRecorder::changed, this, [this] { refresh(); });
    ChatComposer::Actions actions;
    actions.onSend = [this] { submit(); };
    actions.onCancel = [this] { stopResponse(); };
    actions.onMicToggle = [this] { toggleDictation(); };
    actions.onFilesAdded = [this](QList<QUrl> urls) {
        if (session_.addAttachments) {
            session_.addAttachments(std::move(urls));
        }
    };
    actions.onRemoveAttachment = [this](const QString& id) {
        if (session_.removeAttachment) {
            session_.removeAttachment(id);
        }
    };
    composer_->setActions(std::move(actions));
    refresh();
}

ChatComposerDock::~ChatComposerDock() {
    teardownDictation();
}

void ChatComposerDock::setSessionState(SessionState state) {
    sessionState_ = std::move(state);
    refresh();
}

bool ChatComposerDock::attachmentsReady() const {
    return std::all_of(sessionState_.attachments.begin(), sessionState_.attachments.end(),
                       [](const ChatAttachmentItem& item) { return item.status == "ready"; });
}

ChatComposerDock::DictationState ChatComposerDock::dictationState() const {
    if (recorder_->isRecording()) {
        return DictationState::recording;
    }
    if (transcribing_) {
        return DictationState::transcribing;
    }
    return dictation_ ? DictationState::starting : DictationState::idle;
}

void ChatComposerDock::refresh() {
    ChatComposer::State state;
    state.focusRequest = focusRequest_;
    state.placeholder = placeholderText;
    state.isStreaming = sessionState_.isStreaming || sessionState_.isCompacting;
    state.attachments = sessionState_.attachments;
    state.attachmentsReady = attachmentsReady();
    state.isRecording = recorder_->isRecording();
    state.isTranscribing = transcribing_;
    state.speechLevels = recorder_->levels();
    composer_->setState(std::move(state));
}

void ChatComposerDock::setInputText(const QString& text) {
    inputText_ = text;
    composer_->setText(text);
}

void ChatComposerDock::submit() {
    if (!session_.canSend || !session_.canSend()) {
        return; // the text stays
    }
    const QString text = inputText_;
    setInputText(QString());
    if (session_.sendMessage) {
        session_.sendMessage(text);
    }
}

void ChatComposerDock::stopResponse() {
    if (session_.cancelTurn) {
        if (const std::optional<QString> text = session_.cancelTurn()) {
            setInputText(*text);
        }
    }
    ++focusRequest_;
    refresh();
}

void ChatComposerDock::toggleDictation() {
    if (recorder_->isRecording()) {
        stopDictation();
    } else if (dictationState() == DictationState::idle) {
        // A press while the microphone is still starting is the same request.
        startDictation();
    }
}

QString ChatComposerDock::appendingDictation(const QString& input, const QString& text) {
    if (input.isEmpty()) {
        return text;
    }
    if (input.endsWith(u' ')) {
        return input + text;
    }
    return input + u' ' + text;
}

void ChatComposerDock::insertDictatedText(const QString& text) {
    setInputText(appendingDictation(inputText_, text));
}

void ChatComposerDock::setSpeechError(std::optional<QString> message) {
    if (message == speechError_) {
        return;
    }
    speechError_ = std::move(message);
    auto* fade = static_cast<QGraphicsOpacityEffect*>(errorLabel_->graphicsEffect());
    auto* animation = new QPropertyAnimation(fade, "opacity", errorLabel_);
    animation->setDuration(errorFadeMilliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    if (speechError_) {
        errorLabel_->setText(*speechError_);
        errorLabel_->show();
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
    } else {
        animation->setStartValue(fade->opacity());
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, errorLabel_, [this] {
            if (!speechError_) {
                errorLabel_->hide();
            }
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

SerialQueue& ChatComposerDock::handOver() {
    if (!handOver_) {
        handOver_ = std::make_shared<SerialQueue>("chat.dictation.handover");
    }
    return *handOver_;
}

void ChatComposerDock::finishOnHandOver(std::shared_ptr<ChatDictationSession> dictation) {
    if (dictation) {
        // After every buffer handed over before it.
        handOver().async([dictation = std::move(dictation)] { dictation->finish(); });
    }
}

void ChatComposerDock::startDictation() {
    setSpeechError(std::nullopt);
    std::unique_ptr<ChatDictationSession> made =
        session_.makeDictationSession ? session_.makeDictationSession() : nullptr;
    if (!made) {
        setSpeechError(speechNotReadyMessage);
        return;
    }
    const std::shared_ptr<ChatDictationSession> dictation(std::move(made));
    dictation_ = dictation;
    sawAnyText_ = false;
    handOver();
    recorder_->onFrames = [queue = handOver_, dictation](std::vector<float> samples) {
        queue->async([dictation, samples = std::move(samples)] { dictation->appendSamples(samples); });
    };
    consumeTranscripts(dictation);
    startRecorder(dictation);
    refresh();
}

void ChatComposerDock::consumeTranscripts(const std::shared_ptr<ChatDictationSession>& dictation) {
    auto stream = std::make_shared<Stream<std::string>>(dictation->textSegments());
    const std::uint64_t consumer = ++consumer_;
    // A weak reference to the QObject only: the reader thread never converts
    // it to the dock, which may be going away on the main thread.
    const QPointer<QObject> guard(this);
    cancelConsumer();
    consumeTask_ = spawn([stream, guard, consumer](std::stop_token stop) {
        bool failed = false;
        try {
            while (std::optional<std::string> text = stream->next(stop)) {
                BackendCall::post(guard, [guard, consumer, text = QString::fromStdString(*text)] {
                    static_cast<ChatComposerDock*>(guard.data())->transcriptArrived(consumer, text);
                });
            }
        } catch (const CancelledError&) {
            // Cancelled while waiting: the end of the stream.
        } catch (...) {
            failed = true;
        }
        BackendCall::post(guard, [guard, consumer, failed] {
            static_cast<ChatComposerDock*>(guard.data())->transcriptsEnded(consumer, failed);
        });
    });
}

void ChatComposerDock::transcriptArrived(std::uint64_t consumer, const QString& text) {
    if (consumer != consumer_) {
        return;
    }
    sawAnyText_ = true;
    insertDictatedText(text);
}

void ChatComposerDock::transcriptsEnded(std::uint64_t consumer, bool failed) {
    if (consumer != consumer_) {
        return;
    }
    ++consumer_; // nothing more from this reader
    if (failed) {
        recorder_->stop();
        recorder_->onFrames = nullptr;
        dictation_.reset();
        transcribing_ = false;
        setSpeechError(transcriptionFailedMessage);
    } else {
        transcribing_ = false;
        if (!sawAnyText_) {
            setSpeechError(nothingHeardMessage);
        }
    }
    ++focusRequest_;
    refresh();
}

void ChatComposerDock::cancelConsumer() {
    if (!consumeTask_.joinable()) {
        return;
    }
    consumeTask_.requestStop();
    // The reader ends its stream, which waits for a transcription under way:
    // it is joined on a worker, not here.
    auto retired = std::make_shared<Task>(std::move(consumeTask_));
    pool_.start([retired]() mutable { retired.reset(); });
}

void ChatComposerDock::startRecorder(const std::shared_ptr<ChatDictationSession>& dictation) {
    recorder_->start([this, dictation](std::exception_ptr error) {
        if (!error) {
            refresh();
            return;
        }
        recorder_->onFrames = nullptr;
        // The transcript reader ends as a cancelled one does, here and now,
        // so the recorder's message below is the one that stays.
        if (dictation_ == dictation) {
            transcriptsEnded(consumer_, false);
        }
        cancelConsumer();
        finishOnHandOver(dictation);
        if (dictation_ == dictation) {
            dictation_.reset();
        }
        setSpeechError(asSentence(QString::fromStdString(describeError(error))));
        refresh();
    });
}

void ChatComposerDock::stopDictation() {
    recorder_->stop();
    recorder_->onFrames = nullptr;
    transcribing_ = true;
    finishOnHandOver(std::exchange(dictation_, nullptr));
    refresh();
}

void ChatComposerDock::teardownDictation() {
    recorder_->stop();
    recorder_->onFrames = nullptr;
    ++consumer_; // no further text is inserted
    cancelConsumer();
    finishOnHandOver(std::exchange(dictation_, nullptr));
    transcribing_ = false;
    refresh();
}

} // namespace kelvor::app
