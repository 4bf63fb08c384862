#pragma once

#include "notes/model/NoteBlock.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextFormat>
#include <string_view>
#include <vector>

class QPainter;
class QTextBlock;
class QTextCursor;
class QTextDocument;

// How the notes editor shows blocks in one QTextDocument: every block is one
// QTextBlock whose block format records its kind and checked flag, and every
// styled run carries its inline style in its char format. Main thread only
// (fonts and painting).
namespace kelvor {

// User properties of the text formats. Block formats carry "noteBlockKind"
// (the kind's raw value, a QString) and, for to-dos, "noteBlockChecked" (bool);
// char formats of styled runs carry "noteInlineStyle" (the InlineStyle raw value).
enum NoteFormatProperty : int {
    noteBlockKindProperty = QTextFormat::UserProperty + 0x4b00,
    noteBlockCheckedProperty,
    noteInlineStyleProperty,
};

// The format pair of a block kind: the paragraph (indents, spacing, kind and
// checked flag) and the characters (font, colour, a done to-do's strikethrough).
struct NoteBlockAttributes {
    QTextBlockFormat block;
    QTextCharFormat chars;
};

QFont noteBlockFont(NoteBlockKind kind);
QColor noteBlockTextColor(NoteBlockKind kind, bool checked);
QTextBlockFormat noteBlockParagraphStyle(NoteBlockKind kind);
// The placeholder of an empty block; empty for a divider.
QString noteBlockPlaceholder(NoteBlockKind kind);
QColor noteHighlightColor();

NoteBlockAttributes noteBlockAttributes(NoteBlockKind kind, bool checked);

// The kind and checked flag a block format records (`text`, unchecked, when absent or unknown).
NoteBlockKind noteBlockKind(const QTextBlockFormat& format);
bool noteBlockChecked(const QTextBlockFormat& format);
InlineStyle noteInlineStyle(const QTextCharFormat& format);

// The format of a run with `style` over the block's base characters.
QTextCharFormat inlineRunAttributes(const QTextCharFormat& base, InlineStyle style);

// Inserts the visible runs of a block text (inline Markdown) at the cursor; a
// line feed becomes a line break (U+2028) inside the block.
void insertInlineText(QTextCursor& cursor, std::string_view blockText, const QTextCharFormat& base);

// Replaces the whole document with the blocks (an empty list is one empty text
// block) in one edit block, so an undo restores the previous text at once.
void writeNoteDocument(QTextDocument& document, const std::vector<NoteBlock>& blocks);

// Switches one style on or off in a run's format: the font is rebuilt from the
// block kind's font, and a done to-do keeps its strikethrough.
void restyleForInlineStyle(InlineStyle flag, bool on, QTextCharFormat& run, const QTextBlockFormat& block);

// Draws a to-do box in `rect` (view coordinates).
void drawTodoBox(QPainter& painter, bool checked, const QRectF& rect);

} // namespace kelvor
