// The transcript view's pointer: the hover footer, the copy button and the
// attachment chips' click and menu.
#include "chat/transcript/AttachmentDesktopActions.h"
#include "chat/transcript/KelvorTranscriptTextView.h"
#include "chat/transcript/TranscriptMessageFooter.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

namespace kelvor::app {
namespace {

// Month name and day ("December 17") in the user's locale; null when ICU
// cannot build it.
std::unique_ptr<icu::SimpleDateFormat> makeFooterDateFormatter() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"MMMMd"), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    return U_SUCCESS(status) ? std::move(format) : nullptr;
}

} // namespace

QString KelvorTranscriptTextView::footerDateText(std::chrono::system_clock::time_point time) {
    static const std::unique_ptr<icu::SimpleDateFormat> formatter = makeFooterDateFormatter();
    if (!formatter) {
        return {};
    }
    icu::UnicodeString text;
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    formatter->format(static_cast<UDate>(millis), text);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

std::optional<QRectF> KelvorTranscriptTextView::messageFooterFrame(const MessageSpan& span) const {
    QTextDocument& doc = *document();
    qsizetype length = span.length;
    while (length > 0 && storageText(span.location + length - 1, 1) == QStringLiteral("\n")) {
        --length;
    }
    const int from = static_cast<int>(span.location);
    const int to = static_cast<int>(span.location + length);
    QRectF rect;
    bool found = false;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (QTextBlock block = doc.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const QTextLayout* lines = block.layout();
        if (lines == nullptr) {
            continue;
        }
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const int lineFrom = block.position() + line.textStart();
            const int lineTo = lineFrom + line.textLength();
            // Lines that hold part of the range (an empty range: the line it starts on).
            const bool intersects =
                length > 0 ? lineFrom < to && lineTo > from : lineFrom <= from && from <= lineTo;
            if (!intersects) {
                continue;
            }
            const QRectF used = line.naturalTextRect().translated(origin);
            rect = found ? rect.united(used) : used;
            found = true;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    const qreal containerLeft = horizontalInset();
    const qreal containerRight = containerLeft + textWidth();
    const bool grows =
        span.role == ChatMessage::Role::user || presentation_ == KelvorTranscriptPresentation::transcript;
    if (grows) {
        rect.adjust(-14, -9, 14, 9);
    }
    if (span.role == ChatMessage::Role::user) {
        if (rect.right() > containerRight - 8) {
            rect.setRight(containerRight - 8);
        }
    } else if (presentation_ == KelvorTranscriptPresentation::transcript && rect.left() < containerLeft) {
        rect.setLeft(containerLeft);
    }
    return rect;
}

void KelvorTranscriptTextView::mouseMoveEvent(QMouseEvent* event) {
    ChatTextView::mouseMoveEvent(event);
    if (event->buttons() == Qt::NoButton) {
        updateHover(event->position().toPoint());
    }
}

bool KelvorTranscriptTextView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        clearHover();
    }
    return ChatTextView::viewportEvent(event);
}

void KelvorTranscriptTextView::updateHover(QPoint viewportPoint) {
    if (!messageFooter_->isHidden() && messageFooter_->geometry().contains(viewportPoint)) {
        return; // on the footer itself
    }
    if (presentation_ == KelvorTranscriptPresentation::transcript) {
        updateTranscriptHover(documentPoint(viewportPoint));
    } else {
        updateChatHover(documentPoint(viewportPoint));
    }
}

void KelvorTranscriptTextView::updateChatHover(QPointF point) {
    for (const MessageSpan& span : spans_) {
        if (span.role == ChatMessage::Role::assistant) {
            continue;
        }
        const auto frame = messageFooterFrame(span);
        // The band under the bubble leads down onto the footer.
        if (!frame || !frame->adjusted(0, 0, 0, 38).contains(point)) {
            continue;
        }
        if (hoveredMessageID_ == span.id) {
            return;
        }
        hoveredMessageID_ = span.id;
        hoveredContent_ = span.content;
        messageFooter_->setCopyButtonShown(true);
        messageFooter_->dateLabel().setText(footerDateText(span.timestamp));
        const QSize size = messageFooter_->fittedSize();
        showFooterAt(
            QRectF(frame->right() - size.width(), frame->bottom() + 11, size.width(), size.height()));
        return;
    }
    clearHover();
}

void KelvorTranscriptTextView::updateTranscriptHover(QPointF point) {
    for (const MessageSpan& span : spans_) {
        const auto frame = messageFooterFrame(span);
        if (!frame || !frame->contains(point)) {
            continue;
        }
        if (hoveredMessageID_ == span.id) {
            return;
        }
        const auto label = sideLabels_.find(span.id);
        if (label == sideLabels_.end() || label->second.isEmpty()) {
            clearHover();
            return;
        }
        hoveredMessageID_ = span.id;
        messageFooter_->dateLabel().setText(label->second);
        messageFooter_->setCopyButtonShown(false);
        positionBeside(span.role, *frame);
        return;
    }
    clearHover();
}

void KelvorTranscriptTextView::positionBeside(ChatMessage::Role role, const QRectF& rect) {
    const QSize size = messageFooter_->fittedSize();
    const qreal x = role == ChatMessage::Role::assistant ? rect.right() + 8 : rect.left() - 8 - size.width();
    showFooterAt(
        QRectF(std::max<qreal>(x, 2), rect.center().y() - size.height() / 2.0, size.width(), size.height()));
}

void KelvorTranscriptTextView::showFooterAt(QRectF documentRect) {
    footerDocumentRect_ = documentRect;
    placeFooter();
    messageFooter_->show();
    messageFooter_->raise();
}

void KelvorTranscriptTextView::placeFooter() {
    if (!footerDocumentRect_) {
        return;
    }
    const QRectF rect = footerDocumentRect_->translated(-scrollOffset());
    messageFooter_->setGeometry(rect.toAlignedRect().x(), rect.toAlignedRect().y(),
                                static_cast<int>(std::ceil(rect.width())),
                                static_cast<int>(std::ceil(rect.height())));
}

void KelvorTranscriptTextView::clearHover() {
    messageFooter_->hide();
    footerDocumentRect_.reset();
    hoveredMessageID_.reset();
    hoveredContent_.reset();
    messageFooter_->setCopyButtonShown(true);
    messageFooter_->copyButton().resetLook();
}

void KelvorTranscriptTextView::copyHoveredMessage() {
    if (!hoveredContent_) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*hoveredContent_);
    messageFooter_->copyButton().showCopied();
}

std::optional<AttachmentHit> KelvorTranscriptTextView::attachmentHit(QPoint viewportPoint) const {
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QPointF point = documentPoint(viewportPoint);
    int index = layout->hitTest(point, Qt::ExactHit);
    if (index < 0) {
        index = layout->hitTest(point, Qt::FuzzyHit);
    }
    if (index < 0) {
        return std::nullopt;
    }
    for (const AttachmentHit& hit : attachmentHits_) {
        if (index >= hit.location && index < hit.location + hit.length) {
            return hit;
        }
    }
    return std::nullopt;
}

void KelvorTranscriptTextView::mousePressEvent(QMouseEvent* event) {
    chipPressed_ = false;
    if (event->button() == Qt::LeftButton) {
        if (const auto hit = attachmentHit(event->position().toPoint())) {
            // A click on a chip opens its file and starts no selection.
            chipPressed_ = true;
            event->accept();
            if (attachmentActions_.open) {
                attachmentActions_.open(hit->attachment);
            } else {
                AttachmentDesktopActions::open(hit->attachment);
            }
            return;
        }
    }
    ChatTextView::mousePressEvent(event);
}

void KelvorTranscriptTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (chipPressed_) {
        chipPressed_ = false;
        event->accept();
        return;
    }
    ChatTextView::mouseReleaseEvent(event);
}

void KelvorTranscriptTextView::contextMenuEvent(QContextMenuEvent* event) {
    if (const auto hit = attachmentHit(event->pos())) {
        popUpAttachmentMenu(hit->attachment, event->globalPos());
        event->accept();
        return;
    }
    ChatTextView::contextMenuEvent(event);
}

void KelvorTranscriptTextView::popUpAttachmentMenu(const ChatMessageAttachment& attachment,
                                                   QPoint globalPosition) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString id = QString::fromStdString(attachment.id);
    const auto add = [&](const QString& title, std::function<void(const ChatMessageAttachment&)> action) {
        QAction* item = menu->addAction(title);
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, item, action = std::move(action)] {
            runAttachmentAction(item->data().toString(), action);
        });
    };
    const auto or_ = [](const std::function<void(const ChatMessageAttachment&)>& chosen,
                        std::function<void(const ChatMessageAttachment&)> fallback) {
        return chosen ? chosen : std::move(fallback);
    };
    add(QStringLiteral("Open"), or_(attachmentActions_.open, AttachmentDesktopActions::open));
    add(QStringLiteral("Show in Folder"),
        or_(attachmentActions_.showInFolder, AttachmentDesktopActions::showInFolder));
    add(QStringLiteral("Save As\u2026"),
        or_(attachmentActions_.saveAs,
            [this](const ChatMessageAttachment& a) { AttachmentDesktopActions::saveAs(a, this); }));
    menu->addSeparator();
    add(QStringLiteral("Preview"), or_(attachmentActions_.preview, AttachmentDesktopActions::preview));
    attachmentMenu_ = menu;
    menu->popup(globalPosition);
}

void KelvorTranscriptTextView::runAttachmentAction(
    const QString& attachmentID, const std::function<void(const ChatMessageAttachment&)>& action) {
    // The text may have been rendered again since the menu opened.
    const auto found = attachmentByID_.find(attachmentID.toStdString());
    if (found == attachmentByID_.end() || !action) {
        return;
    }
    action(found->second);
}

} // namespace kelvor::app
