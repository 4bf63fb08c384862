#include "chat/composer/ChatComposerTextView.h"

#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>
#include <cmath>

namespace kelvor::app {

namespace {

// At (or within half a point of) the top height the scroller shows.
constexpr qreal scrollingHeight = ChatComposerTextView::maximumHeight - 0.5;

bool hasLocalFiles(const QMimeData& data) {
    return !ChatComposerTextView::localFileUrls(data).isEmpty();
}

} // namespace

ChatComposerTextView::ChatComposerTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The card is white under the editor: an opaque editor repaints alone.
    setBackgroundVisible(false);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    setFont(kelvorFont(15));
    document()->setDocumentMargin(0);
    setViewportMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setTabChangesFocus(false);
    QPalette colors = palette();
    colors.setColor(QPalette::Text, kelvorNavy());
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Window, Qt::white);
    setPalette(colors);
    setCursorWidth(2);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { scheduleHeightUpdate(); });
}

void ChatComposerTextView::setHostText(const QString& text) {
    if (toPlainText() == text) {
        return;
    }
    const int location = textCursor().position();
    setPlainText(text);
    QTextCursor caret(document());
    caret.setPosition(std::min(location, static_cast<int>(document()->characterCount()) - 1));
    setTextCursor(caret);
    scheduleHeightUpdate();
}

void ChatComposerTextView::setEditorEnabled(bool enabled) {
    enabled_ = enabled;
    setReadOnly(!enabled);
    setTextInteractionFlags(enabled ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    viewport()->setCursor(enabled ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void ChatComposerTextView::setFocusRequest(int request) {
    if (request == handledFocusRequest_) {
        return;
    }
    handledFocusRequest_ = request;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (window() != nullptr && isVisible()) {
                setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::QueuedConnection);
}

qreal ChatComposerTextView::contentHeight() const {
    const auto* layout = document()->documentLayout();
    qreal height = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        height += layout->blockBoundingRect(block).height();
    }
    return height + 2 * document()->documentMargin();
}

void ChatComposerTextView::measureHeight() {
    pending_ = false;
    const qreal width = viewport()->width();
    if (width <= 0) {
        return;
    }
    measuredWidth_ = width;
    const qreal raw = contentHeight();
    const qreal height = std::clamp(std::ceil(raw), minimumHeight, maximumHeight);
    setVerticalScrollBarPolicy(height >= scrollingHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (std::abs(height - lastReportedHeight_) <= 0.5) {
        return;
    }
    lastReportedHeight_ = height;
    if (onHeightChanged) {
        onHeightChanged(height);
    }
    if (height >= scrollingHeight) {
        // The moment the editor stops growing, the end of the text stays in view.
        QScrollBar& bar = *verticalScrollBar();
        bar.setValue(bar.maximum());
    }
}

void ChatComposerTextView::scheduleHeightUpdate() {
    if (pending_) {
        return;
    }
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [guard = QPointer<ChatComposerTextView>(this)] {
            if (guard && guard->pending_) {
                guard->measureHeight();
            }
        },
        Qt::QueuedConnection);
}

void ChatComposerTextView::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn) {
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (modifiers == Qt::NoModifier) {
            event->accept();
            if (onSend) {
                onSend();
            }
            return;
        }
        if (modifiers == Qt::ShiftModifier || modifiers == Qt::AltModifier) {
            event->accept();
            if (enabled_) {
                insertPlainText(QStringLiteral("\n"));
            }
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposerTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (viewport()->width() > 0 && std::abs(viewport()->width() - measuredWidth_) > 0.5) {
        scheduleHeightUpdate();
    }
}

QList<QUrl> ChatComposerTextView::localFileUrls(const QMimeData& data) {
    QList<QUrl> files;
    if (!data.hasUrls()) {
        return files;
    }
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) {
            files.append(url);
        }
    }
    return files;
}

bool ChatComposerTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source != nullptr && (hasLocalFiles(*source) || QPlainTextEdit::canInsertFromMimeData(source));
}

void ChatComposerTextView::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr) {
        return;
    }
    if (source->hasUrls()) {
        QList<QUrl> files = localFileUrls(*source);
        if (acceptsFile) {
            files.removeIf([this](const QUrl& url) { return !acceptsFile(url); });
        }
        if (!files.isEmpty()) {
            if (onFilesPasted) {
                onFilesPasted(files);
            }
            return;
        }
    }
    if (source->hasText()) {
        // Plain text only, whatever else the clipboard offers.
        insertPlainText(source->text());
    }
}

// Drags carrying URLs belong to the composer card, which takes them as files.
void ChatComposerTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ChatComposerTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ChatComposerTextView::dropEvent(QDropEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

} // namespace kelvor::app
