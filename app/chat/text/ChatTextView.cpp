#include "chat/text/ChatTextView.h"

#include "chat/text/TextDocumentWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace kelvor::app {

namespace {
// Room around the text, so panels that reach past the line width stay visible.
constexpr qreal textInset = 24;
} // namespace

ChatTextView::ChatTextView(QWidget* parent)
    : QTextEdit(parent),
      opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      panels_(new BlockPanelLayer(*this)) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(textInset);
    viewport()->setMouseTracking(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::white);
    setPalette(colors);
}

void ChatTextView::setAttributedText(const AttributedText& text) {
    kelvor::app::setAttributedText(*document(), text);
    panels_->invalidate();
    viewport()->update();
}

void ChatTextView::appendAttributedText(const AttributedText& text) {
    kelvor::app::appendAttributedText(*document(), text);
    panels_->invalidate();
    viewport()->update();
}

qreal ChatTextView::containerWidth() const {
    return std::max<qreal>(0, viewport()->width() - 2 * document()->documentMargin());
}

bool ChatTextView::isOpenableLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

QTextCharFormat ChatTextView::formatAt(const QPoint& viewportPoint) const {
    const QPointF documentPoint =
        QPointF(viewportPoint) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int position = document()->documentLayout()->hitTest(documentPoint, Qt::ExactHit);
    if (position < 0) {
        return {};
    }
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return cursor.charFormat();
}

std::optional<QString> ChatTextView::attachmentAt(const QPoint& viewportPoint) const {
    const QTextCharFormat format = formatAt(viewportPoint);
    if (!format.hasProperty(ChatTextProperty::MessageAttachmentID)) {
        return std::nullopt;
    }
    return format.stringProperty(ChatTextProperty::MessageAttachmentID);
}

void ChatTextView::paintEvent(QPaintEvent* event) {
    panels_->paint();
    QTextEdit::paintEvent(event);
}

void ChatTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    const QTextCharFormat format = formatAt(event->position().toPoint());
    const bool hand = format.boolProperty(ChatTextProperty::PointingHandCursor) ||
                      (format.isAnchor() && isOpenableLink(QUrl(format.anchorHref())));
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void ChatTextView::mouseReleaseEvent(QMouseEvent* event) {
    const bool selecting = textCursor().hasSelection();
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || selecting) {
        return;
    }
    const QPoint point = event->position().toPoint();
    if (const auto attachment = attachmentAt(point)) {
        emit attachmentActivated(*attachment);
        return;
    }
    const QString href = anchorAt(point);
    if (!href.isEmpty()) {
        const QUrl url(href);
        if (isOpenableLink(url) && opener_) {
            opener_(url);
        }
    }
}

} // namespace kelvor::app
