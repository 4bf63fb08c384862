#include "notes/editor/NoteDecorations.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "notes/editor/NoteBlockStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace kelvor {

namespace {

QFont firstCharacterFont(const QTextBlock& block) {
    const QTextBlock::iterator it = block.begin();
    if (!it.atEnd() && it.fragment().isValid()) {
        return it.fragment().charFormat().font();
    }
    const QTextCharFormat format = block.charFormat();
    return format.hasProperty(QTextFormat::FontPixelSize) ? format.font() : app::kelvorFont(15);
}

template <typename Paint> void forEachBlock(QTextBlock block, qreal bottom, Paint paint) {
    const QAbstractTextDocumentLayout* layout =
        block.document() ? block.document()->documentLayout() : nullptr;
    for (; block.isValid(); block = block.next()) {
        if (layout && layout->blockBoundingRect(block).top() > bottom) {
            break;
        }
        paint(block);
    }
}

} // namespace

QRectF blockRect(const QTextBlock& block, qreal textLeft) {
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) {
        return {};
    }
    const QPointF at = layout->position();
    const QTextLine first = layout->lineAt(0);
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    qreal right = textLeft;
    for (int i = 0; i < layout->lineCount(); ++i) {
        right = std::max(right, at.x() + layout->lineAt(i).naturalTextRect().right());
    }
    return QRectF(QPointF(textLeft, at.y() + first.y()), QPointF(right, at.y() + last.y() + last.height()));
}

std::optional<MarkerAnchor> markerAnchor(const QTextBlock& block, qreal textLeft) {
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0) {
        return std::nullopt;
    }
    const QTextLine line = layout->lineAt(0);
    const QFont font = firstCharacterFont(block);
    // An empty line is as high as its font; the baseline sits one ascent down.
    const qreal ascent = block.length() > 1 ? line.ascent() : QFontMetricsF(font).ascent();
    return MarkerAnchor{textLeft, layout->position().y() + line.y() + ascent, font};
}

std::optional<QRectF> todoBoxRect(const QTextBlock& block, qreal textLeft) {
    const auto a = markerAnchor(block, textLeft);
    if (!a) {
        return std::nullopt;
    }
    return QRectF(a->x + 3, a->baseline - QFontMetricsF(a->font).capHeight() * 0.5 - 7.5, 15, 15);
}

int listOrdinal(const QTextBlock& block) {
    int ordinal = 1;
    for (QTextBlock previous = block.previous(); previous.isValid(); previous = previous.previous()) {
        if (noteBlockKind(previous.blockFormat()) != NoteBlockKind::numbered) {
            break;
        }
        ++ordinal;
    }
    return ordinal;
}

void paintBlockBackgrounds(QPainter& painter, QTextBlock first, qreal bottom, qreal textLeft, qreal textWidth,
                           qreal top) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    forEachBlock(first, bottom, [&](const QTextBlock& block) {
        const NoteBlockKind kind = noteBlockKind(block.blockFormat());
        if (kind != NoteBlockKind::quote && kind != NoteBlockKind::divider && kind != NoteBlockKind::code) {
            return;
        }
        const QRectF r = blockRect(block, textLeft);
        if (r.isNull()) {
            return;
        }
        QPainterPath path;
        switch (kind) {
        case NoteBlockKind::quote:
            path.addRoundedRect(QRectF(textLeft + 4, r.top() + 1, 3, std::max<qreal>(r.height() - 2, 2)), 1.5,
                                1.5);
            painter.fillPath(path, app::withOpacity(app::kelvorBlue(), 0.55));
            break;
        case NoteBlockKind::divider:
            painter.fillRect(QRectF(textLeft + 4, r.center().y(), textWidth - 8, 1),
                             app::withOpacity(app::kelvorNavy(), 0.16));
            break;
        case NoteBlockKind::code: {
            const qreal y = std::max(top, r.top() - 3);
            path.addRoundedRect(QRectF(textLeft + 2, y, textWidth - 4, r.bottom() + 3 - y), 8, 8);
            painter.fillPath(path, app::withOpacity(app::kelvorHairline(), 0.6));
            break;
        }
        default:
            break;
        }
    });
    painter.restore();
}

void paintBlockMarkers(QPainter& painter, QTextBlock first, qreal bottom, qreal textLeft) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    forEachBlock(first, bottom, [&](const QTextBlock& block) {
        const QTextBlockFormat format = block.blockFormat();
        const NoteBlockKind kind = noteBlockKind(format);
        if (kind != NoteBlockKind::bulleted && kind != NoteBlockKind::numbered &&
            kind != NoteBlockKind::todo) {
            return;
        }
        const auto a = markerAnchor(block, textLeft);
        if (!a) {
            return;
        }
        if (kind == NoteBlockKind::todo) {
            drawTodoBox(painter, noteBlockChecked(format), *todoBoxRect(block, textLeft));
        } else if (kind == NoteBlockKind::numbered) {
            const QFont label = app::kelvorFont(std::max(a->font.pixelSize() - 2, 12));
            const QString text = QString::number(listOrdinal(block)) + QLatin1Char('.');
            const QFontMetricsF metrics(label);
            painter.setFont(label);
            painter.setPen(app::kelvorGray());
            painter.drawText(QPointF(a->x + 19 - metrics.horizontalAdvance(text), a->baseline), text);
        } else {
            const qreal xHeight = QFontMetricsF(a->font).xHeight();
            painter.setPen(Qt::NoPen);
            painter.setBrush(app::kelvorNavy());
            painter.drawEllipse(QRectF(a->x + 9 - 2.5, a->baseline - xHeight * 0.5 - 2.5, 5, 5));
        }
    });
    painter.restore();
}

} // namespace kelvor
