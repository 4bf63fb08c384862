#include "notes/editor/NoteBlockStyle.h"

#include "design/Palette.h"
#include "design/TextStyles.h"
#include "notes/model/InlineMarkdown.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>

namespace kelvor {

namespace {

constexpr int lineSpacing = 3;

QFont styledFont(NoteBlockKind kind, InlineStyle style) {
    QFont font = noteBlockFont(kind);
    if (style.contains(InlineStyle::bold())) {
        font.setWeight(QFont::Bold);
    }
    if (style.contains(InlineStyle::italic())) {
        font.setItalic(true);
    }
    return font;
}

} // namespace

QFont noteBlockFont(NoteBlockKind kind) {
    switch (kind) {
    case NoteBlockKind::heading1:
        return app::kelvorFont(25, QFont::DemiBold);
    case NoteBlockKind::heading2:
        return app::kelvorFont(20, QFont::DemiBold);
    case NoteBlockKind::heading3:
        return app::kelvorFont(17, QFont::DemiBold);
    case NoteBlockKind::code:
        return app::kelvorMonospacedFont(13);
    default:
        return app::kelvorFont(15);
    }
}

QColor noteBlockTextColor(NoteBlockKind kind, bool checked) {
    if (kind == NoteBlockKind::quote || (kind == NoteBlockKind::todo && checked)) {
        return app::kelvorGray();
    }
    return app::kelvorNavy();
}

QTextBlockFormat noteBlockParagraphStyle(NoteBlockKind kind) {
    struct Spacing {
        qreal indent, before, after;
    };
    const Spacing s = [&]() -> Spacing {
        switch (kind) {
        case NoteBlockKind::text:
            return {0, 0, 6};
        case NoteBlockKind::heading1:
            return {0, 16, 6};
        case NoteBlockKind::heading2:
            return {0, 12, 5};
        case NoteBlockKind::heading3:
            return {0, 10, 4};
        case NoteBlockKind::bulleted:
        case NoteBlockKind::numbered:
        case NoteBlockKind::todo:
            return {26, 0, 4};
        case NoteBlockKind::quote:
            return {18, 0, 6};
        case NoteBlockKind::divider:
            return {0, 8, 8};
        case NoteBlockKind::code:
            return {12, 4, 6};
        }
        return {0, 0, 6};
    }();
    QTextBlockFormat format;
    format.setLeftMargin(s.indent);
    format.setTopMargin(s.before);
    format.setBottomMargin(s.after);
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    return format;
}

QString noteBlockPlaceholder(NoteBlockKind kind) {
    switch (kind) {
    case NoteBlockKind::text:
        return QStringLiteral("Type '/' for commands\u2026");
    case NoteBlockKind::heading1:
        return QStringLiteral("Heading 1");
    case NoteBlockKind::heading2:
        return QStringLiteral("Heading 2");
    case NoteBlockKind::heading3:
        return QStringLiteral("Heading 3");
    case NoteBlockKind::bulleted:
    case NoteBlockKind::numbered:
        return QStringLiteral("List");
    case NoteBlockKind::todo:
        return QStringLiteral("To-do");
    case NoteBlockKind::quote:
        return QStringLiteral("Quote");
    case NoteBlockKind::divider:
        return {};
    case NoteBlockKind::code:
        return QStringLiteral("Code");
    }
    return {};
}

QColor noteHighlightColor() {
    return QColor::fromRgbF(1.0F, 0.84F, 0.3F, 0.4F);
}

NoteBlockAttributes noteBlockAttributes(NoteBlockKind kind, bool checked) {
    NoteBlockAttributes attributes;
    attributes.block = noteBlockParagraphStyle(kind);
    attributes.block.setProperty(noteBlockKindProperty, QString::fromLatin1(rawValue(kind)));
    attributes.chars.setFont(noteBlockFont(kind), QTextCharFormat::FontPropertiesAll);
    attributes.chars.setForeground(noteBlockTextColor(kind, checked));
    if (kind == NoteBlockKind::todo) {
        attributes.block.setProperty(noteBlockCheckedProperty, checked);
        if (checked) {
            attributes.chars.setFontStrikeOut(true);
        }
    }
    return attributes;
}

NoteBlockKind noteBlockKind(const QTextBlockFormat& format) {
    const QVariant value = format.property(noteBlockKindProperty);
    if (value.typeId() != QMetaType::QString) {
        return NoteBlockKind::text;
    }
    return noteBlockKindFromRawValue(value.toString().toStdString()).value_or(NoteBlockKind::text);
}

bool noteBlockChecked(const QTextBlockFormat& format) {
    const QVariant value = format.property(noteBlockCheckedProperty);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

InlineStyle noteInlineStyle(const QTextCharFormat& format) {
    const QVariant value = format.property(noteInlineStyleProperty);
    return value.typeId() == QMetaType::Int ? InlineStyle(value.toInt()) : InlineStyle();
}

QTextCharFormat inlineRunAttributes(const QTextCharFormat& base, InlineStyle style) {
    if (style.isEmpty()) {
        return base;
    }
    QTextCharFormat format = base;
    format.setProperty(noteInlineStyleProperty, style.rawValue());
    if (style.contains(InlineStyle::bold()) || style.contains(InlineStyle::italic())) {
        QFont font = base.hasProperty(QTextFormat::FontPixelSize) ? base.font() : app::kelvorFont(15);
        if (style.contains(InlineStyle::bold())) {
            font.setWeight(QFont::Bold);
        }
        if (style.contains(InlineStyle::italic())) {
            font.setItalic(true);
        }
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
    }
    if (style.contains(InlineStyle::underline())) {
        format.setFontUnderline(true);
    }
    if (style.contains(InlineStyle::strikethrough())) {
        format.setFontStrikeOut(true);
    }
    if (style.contains(InlineStyle::highlight())) {
        format.setBackground(noteHighlightColor());
    }
    return format;
}

void insertInlineText(QTextCursor& cursor, std::string_view blockText, const QTextCharFormat& base) {
    for (const InlineRun& run : parseInlineMarkdown(blockText)) {
        QString text = QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size()));
        // A line feed would start a paragraph of its own: inside a block it is a line break.
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        cursor.insertText(text, inlineRunAttributes(base, run.style));
    }
}

void writeNoteDocument(QTextDocument& document, const std::vector<NoteBlock>& blocks) {
    static const std::vector<NoteBlock> emptyNote{
        NoteBlock{Uuid(Uuid::Bytes{}), NoteBlockKind::text, {}, false}};
    const std::vector<NoteBlock>& list = blocks.empty() ? emptyNote : blocks;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    bool first = true;
    for (const NoteBlock& block : list) {
        const NoteBlockAttributes a = noteBlockAttributes(block.kind, block.checked);
        if (first) {
            cursor.setBlockFormat(a.block);
            cursor.setBlockCharFormat(a.chars);
            cursor.setCharFormat(a.chars);
            first = false;
        } else {
            cursor.insertBlock(a.block, a.chars);
        }
        if (block.kind != NoteBlockKind::divider) {
            insertInlineText(cursor, block.text, a.chars);
        }
    }
    cursor.endEditBlock();
}

void restyleForInlineStyle(InlineStyle flag, bool on, QTextCharFormat& run, const QTextBlockFormat& block) {
    const InlineStyle style = on ? noteInlineStyle(run) | flag : noteInlineStyle(run).without(flag);
    if (style.isEmpty()) {
        run.clearProperty(noteInlineStyleProperty);
    } else {
        run.setProperty(noteInlineStyleProperty, style.rawValue());
    }
    const NoteBlockKind kind = noteBlockKind(block);
    run.setFont(styledFont(kind, style), QTextCharFormat::FontPropertiesAll);
    if (style.contains(InlineStyle::underline())) {
        run.setFontUnderline(true);
    } else {
        run.clearProperty(QTextFormat::FontUnderline);
        run.clearProperty(QTextFormat::TextUnderlineStyle);
    }
    if (style.contains(InlineStyle::highlight())) {
        run.setBackground(noteHighlightColor());
    } else {
        run.clearBackground();
    }
    const bool struck = style.contains(InlineStyle::strikethrough()) ||
                        (kind == NoteBlockKind::todo && noteBlockChecked(block));
    if (struck) {
        run.setFontStrikeOut(true);
    } else {
        run.clearProperty(QTextFormat::FontStrikeOut);
    }
}

void drawTodoBox(QPainter& painter, bool checked, const QRectF& rect) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(rect, 3.5, 3.5);
    if (checked) {
        painter.fillPath(box, app::kelvorBlue());
        QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath mark;
        mark.moveTo(rect.left() + 3.5, rect.center().y() + 0.5);
        mark.lineTo(rect.center().x() - 0.5, rect.bottom() - 4);
        mark.lineTo(rect.right() - 3, rect.top() + 4);
        painter.drawPath(mark);
    } else {
        painter.setPen(QPen(app::withOpacity(app::kelvorNavy(), 0.35), 1.5));
        painter.drawPath(box);
    }
    painter.restore();
}

} // namespace kelvor
