#pragma once

#include "chat/ChatMessage.h"
#include "chat/components/KelvorHoverIconButton.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

class QFileDialog;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QScrollArea;

namespace kelvor::app {

class ChatAttachmentChip;
class ChatComposerTextView;
class SpeechWaveformView;

// The chat input bar: a white rounded card with the chips of the files
// attached to the next message, the growing editor with its placeholder, and
// the action row (attach or the dictation waveform or "Transcribing…", the
// dictation button, send or stop). It holds no chat logic: its host gives it
// the state (`setState`) and the effects (`setActions`); an absent closure
// switches its control off. Files come in through the importer, drops on the
// card and pastes into the editor, as local file URLs in order. State changes
// are applied at once, without animation. The widget leaves `shadowMargins`
// around the card for its shadow. Main thread only.
class ChatComposer final : public QWidget {
    Q_OBJECT

public:
    struct State {
        int focusRequest = 0;
        QString placeholder;
        bool isStreaming = false;
        std::vector<ChatAttachmentItem> attachments;
        bool attachmentsReady = true;
        bool isRecording = false;
        bool isTranscribing = false;
        std::vector<qreal> speechLevels;
    };

    struct Actions {
        std::function<void()> onSend;
        std::function<void()> onCancel;
        std::function<void()> onMicToggle;
        std::function<void(QList<QUrl>)> onFilesAdded;
        std::function<void(const QString& attachmentID)> onRemoveAttachment;
    };

    static QMargins shadowMargins() { return {12, 8, 12, 16}; }
    static constexpr qreal cornerRadius = 16;

    explicit ChatComposer(QWidget* parent = nullptr);
    ~ChatComposer() override;

    void setState(State state);
    void setActions(Actions actions);
    [[nodiscard]] const State& state() const { return state_; }

    // The text being written (the editor's).
    [[nodiscard]] QString text() const;
    void setText(const QString& text);

    // The trimmed text is not empty.
    [[nodiscard]] bool hasText() const;
    // Not recording nor transcribing, some text or a file, and the files ready.
    [[nodiscard]] bool isReadyToSend() const;
    // Return in the editor: sends only when idle and ready.
    void submitFromEditor();
    // Hands the local file URLs of a drop or a paste to the host, in order.
    void loadDroppedFiles(const QMimeData& data);
    // Opens the importer (the attach button).
    void presentFileImporter();

    // The MIME types the importer and a paste accept, in order (9 to 12).
    static const QStringList& supportedContentTypes();
    // Their file-name patterns, as the importer filters them.
    static const QStringList& supportedFilePatterns();
    // Whether a file is of a supported type, by its name as the file
    // picker's filter reads it; a folder never is. Pastes keep only these.
    static bool isSupportedFile(const QString& path);

    // Parts, for the host and for tests.
    [[nodiscard]] ChatComposerTextView& editor() const { return *editor_; }
    [[nodiscard]] QLabel& placeholderLabel() const { return *placeholder_; }
    [[nodiscard]] KelvorHoverIconButton* attachButton() const;
    [[nodiscard]] KelvorHoverIconButton* micButton() const;
    [[nodiscard]] KelvorHoverIconButton& trailingButton() const { return *trailing_; }
    [[nodiscard]] SpeechWaveformView* waveform() const;
    [[nodiscard]] QWidget* transcribingStatus() const;
    [[nodiscard]] std::vector<ChatAttachmentChip*> chips() const;
    [[nodiscard]] QScrollArea* chipsRow() const;
    [[nodiscard]] QFileDialog* fileImporter() const;
    [[nodiscard]] bool isDropTargeted() const { return dropTargeted_; }
    [[nodiscard]] int editorHeight() const;
    [[nodiscard]] QRectF cardRect() const;

signals:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshChips();
    void refreshPlaceholder();
    void refreshSendLook();
    void setDropTargeted(bool targeted);

    State state_;
    Actions actions_;
    bool dropTargeted_ = false;

    QScrollArea* chipsScroll_;
    QWidget* chipsHolder_;
    QHBoxLayout* chipsLayout_;
    QWidget* chipsRowHolder_;
    std::vector<ChatAttachmentChip*> chips_;
    QWidget* editorHolder_;
    ChatComposerTextView* editor_;
    QLabel* placeholder_;
    QWidget* attachSlot_;
    KelvorHoverIconButton* attach_;
    QWidget* waveformSlot_;
    SpeechWaveformView* waveform_;
    QWidget* transcribingSlot_;
    QWidget* spacer_;
    QWidget* micSlot_;
    KelvorHoverIconButton* mic_;
    KelvorHoverIconButton* trailing_;
    QPointer<QFileDialog> importer_;
    QImage shadow_;
};

} // namespace kelvor::app
