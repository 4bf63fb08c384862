#include "chat/composer/ChatComposer.h"

#include "chat/components/ChatActivityWaveBars.h"
#include "chat/composer/ChatComposerTextView.h"
#include "chat/composer/ComposerPieces.h"
#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "design/TextStyles.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace kelvor::app {

namespace {

using Look = KelvorHoverIconButton::Look;
using Shape = KelvorHoverIconButton::Shape;

// The buttons lay their 30-point tiles out; the widget adds a margin for the
// hover enlargement, taken back from the paddings here.
constexpr int tileMargin = KelvorHoverIconButton::margin;

Look attachLook() {
    return {QStringLiteral("paperclip"),
            QStringLiteral("Attach file"),
            QStringLiteral("Attach"),
            true,
            Shape::roundedRect(6),
            kelvorNavy(),
            withOpacity(kelvorHairline(), 0.35),
            withOpacity(kelvorHairline(), 0.55)};
}

Look dictateLook() {
    return {QStringLiteral("mic.fill"),
            QStringLiteral("Dictate message"),
            QStringLiteral("Dictate"),
            true,
            Shape::roundedRect(6),
            kelvorNavy(),
            withOpacity(kelvorHairline(), 0.35),
            withOpacity(kelvorHairline(), 0.55)};
}

Look stopDictationLook() {
    return {QStringLiteral("stop.fill"),
            QStringLiteral("Stop dictation"),
            QStringLiteral("Stop"),
            true,
            Shape::circle(),
            Qt::white,
            kelvorBlue(),
            kelvorSky()};
}

Look stopResponseLook() {
    return {QStringLiteral("stop.fill"),
            QStringLiteral("Stop response"),
            QStringLiteral("Stop"),
            true,
            Shape::roundedRect(6),
            Qt::white,
            kelvorNavy(),
            kelvorDeepBlue()};
}

Look sendLook(bool ready) {
    return {QStringLiteral("arrow.up"),
            QStringLiteral("Send message"),
            ready ? std::optional<QString>(QStringLiteral("Send")) : std::nullopt,
            ready,
            Shape::circle(),
            ready ? QColor(Qt::white) : withOpacity(kelvorGray(), 0.5),
            ready ? kelvorBlue() : withOpacity(kelvorHairline(), 0.6),
            kelvorSky()};
}

QWidget* padded(QWidget* content, QMargins margins, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(content);
    return holder;
}

bool containsNonSpace(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

// Chips scroll sideways under the wheel too.
class HorizontalScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        const int step = delta.x() != 0 ? delta.x() : delta.y();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
        event->accept();
    }
};

} // namespace

const QStringList& ChatComposer::supportedContentTypes() {
    static const QStringList types = [] {
        // PDF, the images, plain text, then every text type and the source
        // code types the system knows, then the Office documents it knows.
        QStringList list{QStringLiteral("application/pdf"),   QStringLiteral("image/png"),
                         QStringLiteral("image/jpeg"),        QStringLiteral("image/gif"),
                         QStringLiteral("image/tiff"),        QStringLiteral("image/heic"),
                         QStringLiteral("text/plain"),        QStringLiteral("text/*"),
                         QStringLiteral("text/x-source-code")};
        const QMimeDatabase database;
        for (const char* name :
             {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
              "application/vnd.openxmlformats-officedocument.presentationml.presentation"}) {
            if (database.mimeTypeForName(QString::fromLatin1(name)).isValid()) {
                list.append(QString::fromLatin1(name));
            }
        }
        return list;
    }();
    return types;
}

const QStringList& ChatComposer::supportedFilePatterns() {
    static const QStringList patterns = [] {
        const QMimeDatabase database;
        QStringList list;
        const auto add = [&list](const QStringList& globs) {
            for (const QString& glob : globs) {
                if (!list.contains(glob)) {
                    list.append(glob);
                }
            }
        };
        for (const QString& name : supportedContentTypes()) {
            if (name == QLatin1String("text/*") || name == QLatin1String("text/x-source-code")) {
                continue;
            }
            add(database.mimeTypeForName(name).globPatterns());
        }
        // Text and source code: every type the system derives from plain text.
        for (const QMimeType& type : database.allMimeTypes()) {
            if (type.inherits(QStringLiteral("text/plain"))) {
                add(type.globPatterns());
            }
        }
        return list;
    }();
    return patterns;
}

bool ChatComposer::isSupportedFile(const QString& path) {
    if (QFileInfo(path).isDir()) {
        return false;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return std::ranges::any_of(supportedContentTypes(), [&](const QString& name) {
        return name == QLatin1String("text/*") ? type.name().startsWith(QLatin1String("text/"))
                                               : type.inherits(name);
    });
}

ChatComposer::ChatComposer(QWidget* parent)
    : QWidget(parent),
      chipsScroll_(new HorizontalScrollArea),
      chipsHolder_(new QWidget),
      chipsLayout_(new QHBoxLayout(chipsHolder_)),
      editor_(new ChatComposerTextView),
      placeholder_(new QLabel(editor_->viewport())),
      attach_(new KelvorHoverIconButton(attachLook(), [this] { presentFileImporter(); })),
      waveform_(new SpeechWaveformView),
      spacer_(new QWidget(this)),
      mic_(new KelvorHoverIconButton(dictateLook(),
                                     [this] {
                                         if (actions_.onMicToggle) {
                                             actions_.onMicToggle();
                                         }
                                     })),
      trailing_(new KelvorHoverIconButton(sendLook(false), {})) {
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(shadowMargins());
    column->setSpacing(0);

    // Chips row.
    chipsLayout_->setContentsMargins(0, 0, 0, 0);
    chipsLayout_->setSpacing(8);
    chipsLayout_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    chipsHolder_->setAutoFillBackground(false);
    chipsScroll_->setWidget(chipsHolder_);
    chipsScroll_->setWidgetResizable(false);
    chipsScroll_->setFrameShape(QFrame::NoFrame);
    chipsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll_->viewport()->setAutoFillBackground(false);
    chipsScroll_->setAutoFillBackground(false);
    chipsScroll_->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    chipsRowHolder_ = padded(chipsScroll_, QMargins(16, 12, 16, 4), this);
    column->addWidget(chipsRowHolder_);

    // Editor with its placeholder.
    editor_->onSend = [this] { submitFromEditor(); };
    editor_->onHeightChanged = [this](qreal height) { editor_->setFixedHeight(static_cast<int>(height)); };
    editor_->acceptsFile = [](const QUrl& url) { return isSupportedFile(url.toLocalFile()); };
    editor_->onFilesPasted = [this](QList<QUrl> urls) {
        if (actions_.onFilesAdded && !urls.isEmpty()) {
            actions_.onFilesAdded(std::move(urls));
        }
    };
    editor_->setFixedHeight(static_cast<int>(ChatComposerTextView::minimumHeight));
    editor_->setAccessibleName(QStringLiteral("Message"));
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeholder_->setFont(kelvorFont(15));
    placeholder_->setTextFormat(Qt::PlainText);
    placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setForeground(*placeholder_, withOpacity(kelvorGray(), 0.85));
    placeholder_->move(0, 0);
    editor_->viewport()->installEventFilter(this);
    editorHolder_ = padded(editor_, QMargins(16, 14, 16, 8), this);
    column->addWidget(editorHolder_);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        refreshPlaceholder();
        refreshSendLook();
        emit textChanged(text());
    });

    // Action row.
    auto* actionRow = new QWidget(this);
    auto* row = new QHBoxLayout(actionRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8 - 2 * tileMargin);
    row->setAlignment(Qt::AlignVCenter);
    attachSlot_ = padded(attach_, QMargins(10 - tileMargin, 0, 0, 10 - tileMargin), actionRow);
    waveformSlot_ = padded(waveform_, QMargins(12, 0, 0, 10), actionRow);
    waveformSlot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* status = new QWidget;
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    auto* bars = new ChatActivityWaveBars(3, kelvorBlue(), 2.5, 3, 12, status);
    bars->setFixedSize(16, 14);
    auto* transcribing = new QLabel(QStringLiteral("Transcribing…"), status);
    transcribing->setFont(kelvorFont(12));
    setForeground(*transcribing, kelvorGray());
    statusRow->addWidget(bars, 0, Qt::AlignVCenter);
    statusRow->addWidget(transcribing, 0, Qt::AlignVCenter);
    transcribingSlot_ = padded(status, QMargins(12, 0, 0, 10), actionRow);

    spacer_->setParent(actionRow);
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    micSlot_ = padded(mic_, QMargins(0, 0, 8 - tileMargin, 10 - tileMargin), actionRow);
    auto* trailingSlot = padded(trailing_, QMargins(0, 0, 10 - tileMargin, 10 - tileMargin), actionRow);
    for (QWidget* slot : {attachSlot_, waveformSlot_, transcribingSlot_, spacer_, micSlot_, trailingSlot}) {
        row->addWidget(slot, 0, Qt::AlignVCenter);
    }
    column->addWidget(actionRow);

    setActions({});
    refresh();
}

ChatComposer::~ChatComposer() = default;

void ChatComposer::setState(State state) {
    state_ = std::move(state);
    editor_->setFocusRequest(state_.focusRequest);
    refresh();
}

void ChatComposer::setActions(Actions actions) {
    actions_ = std::move(actions);
    trailing_->setAction([this] {
        if (state_.isStreaming) {
            if (actions_.onCancel) {
                actions_.onCancel();
            }
        } else if (isReadyToSend() && actions_.onSend) {
            actions_.onSend();
        }
    });
    refresh();
}

QString ChatComposer::text() const {
    return editor_->toPlainText();
}

void ChatComposer::setText(const QString& text) {
    editor_->setHostText(text);
}

bool ChatComposer::hasText() const {
    return containsNonSpace(editor_->toPlainText());
}

bool ChatComposer::isReadyToSend() const {
    return !state_.isRecording && !state_.isTranscribing && (hasText() || !state_.attachments.empty()) &&
           state_.attachmentsReady;
}

void ChatComposer::submitFromEditor() {
    if (state_.isStreaming || state_.isRecording || state_.isTranscribing) {
        return;
    }
    if ((hasText() || !state_.attachments.empty()) && state_.attachmentsReady && actions_.onSend) {
        actions_.onSend();
    }
}

void ChatComposer::loadDroppedFiles(const QMimeData& data) {
    QList<QUrl> urls = ChatComposerTextView::localFileUrls(data);
    if (!urls.isEmpty() && actions_.onFilesAdded) {
        actions_.onFilesAdded(std::move(urls));
    }
}

void ChatComposer::presentFileImporter() {
    if (importer_) {
        importer_->raise();
        importer_->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(window(), QStringLiteral("Attach Files"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Supported files (%1)").arg(supportedFilePatterns().join(u' ')));
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QList<QUrl> urls = dialog->selectedUrls();
        if (!urls.isEmpty() && actions_.onFilesAdded) {
            actions_.onFilesAdded(urls);
        }
    });
    importer_ = dialog;
    dialog->open();
}

KelvorHoverIconButton* ChatComposer::attachButton() const {
    return attachSlot_->isVisibleTo(this) ? attach_ : nullptr;
}

KelvorHoverIconButton* ChatComposer::micButton() const {
    return micSlot_->isVisibleTo(this) ? mic_ : nullptr;
}

SpeechWaveformView* ChatComposer::waveform() const {
    return waveformSlot_->isVisibleTo(this) ? waveform_ : nullptr;
}

QWidget* ChatComposer::transcribingStatus() const {
    return transcribingSlot_->isVisibleTo(this) ? transcribingSlot_ : nullptr;
}

std::vector<ChatAttachmentChip*> ChatComposer::chips() const {
    return chips_;
}

QScrollArea* ChatComposer::chipsRow() const {
    return chipsRowHolder_->isVisibleTo(this) ? chipsScroll_ : nullptr;
}

QFileDialog* ChatComposer::fileImporter() const {
    return importer_.data();
}

int ChatComposer::editorHeight() const {
    return editor_->height();
}

QRectF ChatComposer::cardRect() const {
    return QRectF(rect().marginsRemoved(shadowMargins()));
}

void ChatComposer::refresh() {
    const bool recording = state_.isRecording;
    const bool transcribing = state_.isTranscribing;
    const bool streaming = state_.isStreaming;
    editor_->setEditorEnabled(!streaming && !recording && !transcribing);

    // Leading slot: recording, then transcribing, then streaming, then idle.
    waveformSlot_->setVisible(recording);
    transcribingSlot_->setVisible(!recording && transcribing);
    attachSlot_->setVisible(!recording && !transcribing && !streaming);
    spacer_->setVisible(!recording);
    if (recording) {
        waveform_->setLevels(state_.speechLevels);
    }

    // Dictation and trailing slots: streaming decides first.
    micSlot_->setVisible(!streaming && actions_.onMicToggle && !transcribing);
    mic_->setLook(recording ? stopDictationLook() : dictateLook());
    refreshSendLook();
    refreshChips();
    refreshPlaceholder();
}

void ChatComposer::refreshSendLook() {
    if (state_.isStreaming) {
        trailing_->setLook(stopResponseLook());
    } else {
        trailing_->setLook(sendLook(isReadyToSend()));
    }
}

void ChatComposer::refreshPlaceholder() {
    placeholder_->setText(state_.isRecording ? QStringLiteral("Listening…") : state_.placeholder);
    placeholder_->setVisible(editor_->document()->isEmpty());
    placeholder_->resize(editor_->viewport()->width(), placeholder_->sizeHint().height());
}

void ChatComposer::refreshChips() {
    chipsRowHolder_->setVisible(!state_.attachments.empty());
    // Chips are kept by id, so a status change repaints one chip in place.
    std::vector<ChatAttachmentChip*> kept;
    kept.reserve(state_.attachments.size());
    std::vector<ChatAttachmentChip*> old = std::move(chips_);
    for (const ChatAttachmentItem& item : state_.attachments) {
        const auto found = std::find_if(old.begin(), old.end(), [&](ChatAttachmentChip* chip) {
            return chip != nullptr && chip->attachment().id == item.id;
        });
        ChatAttachmentChip* chip = nullptr;
        if (found != old.end()) {
            chip = *found;
            *found = nullptr;
            if (chip->attachment() != item) {
                chip->setAttachment(item);
            }
        } else {
            const QString id = QString::fromStdString(item.id);
            chip = new ChatAttachmentChip(item, [this, id] {
                if (actions_.onRemoveAttachment) {
                    actions_.onRemoveAttachment(id);
                }
            });
        }
        kept.push_back(chip);
    }
    for (ChatAttachmentChip* chip : old) {
        delete chip;
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        chipsLayout_->insertWidget(static_cast<int>(i), kept[i], 0, Qt::AlignVCenter);
        kept[i]->show();
    }
    chips_ = std::move(kept);
    int rowHeight = 0;
    for (const ChatAttachmentChip* chip : chips_) {
        rowHeight = std::max(rowHeight, chip->sizeHint().height());
    }
    chipsLayout_->activate();
    chipsHolder_->resize(chipsLayout_->sizeHint().width(), rowHeight);
    chipsScroll_->setFixedHeight(rowHeight);
}

void ChatComposer::setDropTargeted(bool targeted) {
    if (dropTargeted_ != targeted) {
        dropTargeted_ = targeted;
        update();
    }
}

void ChatComposer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // The blur is dear: drawn once per size, not on every keystroke's repaint.
    const qreal ratio = devicePixelRatioF();
    if (shadow_.size() != size() * ratio) {
        shadow_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        shadow_.setDevicePixelRatio(ratio);
        shadow_.fill(Qt::transparent);
        QPainter shadowPainter(&shadow_);
        shadowPainter.setRenderHint(QPainter::Antialiasing);
        paintSoftShadow(shadowPainter, card, cornerRadius, withOpacity(kelvorNavy(), 0.06), 12,
                        QPointF(0, 4));
    }
    painter.drawImage(QPointF(0, 0), shadow_);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, Qt::white);
    const qreal line = dropTargeted_ ? 1.5 : 1.0;
    painter.setPen(
        QPen(dropTargeted_ ? withOpacity(kelvorBlue(), 0.55) : withOpacity(kelvorNavy(), 0.12), line));
    const qreal inset = line / 2;
    painter.drawRoundedRect(card.adjusted(inset, inset, -inset, -inset), cornerRadius - inset,
                            cornerRadius - inset);
}

void ChatComposer::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
        setDropTargeted(true);
    } else {
        event->ignore();
    }
}

void ChatComposer::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ChatComposer::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void ChatComposer::dropEvent(QDropEvent* event) {
    // Accepted whatever it holds; only local files are added.
    event->acceptProposedAction();
    setDropTargeted(false);
    loadDroppedFiles(*event->mimeData());
}

void ChatComposer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshPlaceholder();
}

bool ChatComposer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_->viewport() && event->type() == QEvent::Resize) {
        placeholder_->resize(editor_->viewport()->width(), placeholder_->sizeHint().height());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvor::app
