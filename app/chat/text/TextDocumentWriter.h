#pragma once

#include "chat/text/AttributedText.h"

#include <QTextCursor>
#include <QTextFormat>
#include <optional>
#include <utility>
#include <vector>

class QTextDocument;

namespace kelvor::app {

// Properties the writer puts on the document's formats for the panel painter
// and the text view.
namespace ChatTextProperty {
enum : int {
    // Char format: the run's `KelvorBlockBackground` (a `BlockBackgroundRef`).
    BlockBackground = QTextFormat::UserProperty + 0x400,
    // Char format: the id of the attachment chip the run belongs to (QString).
    MessageAttachmentID,
    // Char format: the pointer turns into a pointing hand over the run.
    PointingHandCursor,
    // Block format: the paragraph's own spacing before and after; the block's
    // margins hold the sum of neighbouring spacings (Qt collapses margins,
    // the chat's paragraphs add them).
    SpacingBefore,
    SpacingAfter,
    // Block format: extra space below the paragraph kept for its panel.
    ReachBelow,
    // Char format: a number of the run's panel. Qt files formats by a hash
    // that sees nothing of a custom value, so without it every panel's
    // formats would share one bucket and each new one would be compared
    // with all before it.
    BlockBackgroundKey,
};
} // namespace ChatTextProperty

using BlockBackgroundRef = std::shared_ptr<const KelvorBlockBackground>;

// The longest block the writer makes: a longer paragraph goes on in further
// blocks (at a line separator or a space where one is near, the spacing
// before on the first part and after on the last), so that Qt, which lays
// a block out whole, never lays out more than this at once.
inline constexpr qsizetype maximumBlockCharacters = 8192;

// Positions and lengths below are the document's: a paragraph break is one
// unit, as the line feed it was written from (a paragraph longer than
// `maximumBlockCharacters` takes one more unit per further block).

// Writes styled text into a document at one place, over as many calls as
// the caller likes: one block per paragraph, runs as char formats, images
// as document resources (one per picture, however often it is written). The
// place is the document's end (a paragraph left open there is continued) or
// the start of a paragraph, before which only whole paragraphs may go: the
// text written there must end with a line feed by `finish`. Nothing else
// may change the document between the writer's creation and `finish`.
// Main thread only (fonts, document).
class AttributedTextWriter {
public:
    // Writes at `position` (clamped to the document's length), which must be
    // the end or the start of a paragraph.
    AttributedTextWriter(QTextDocument& document, qsizetype position);
    AttributedTextWriter(const AttributedTextWriter&) = delete;
    AttributedTextWriter& operator=(const AttributedTextWriter&) = delete;

    // Writes the characters [from, to) of `text` after what this writer wrote.
    void write(const AttributedText& text, qsizetype from, qsizetype to);
    void write(const AttributedText& text) { write(text, 0, text.length()); }
    // Sets the spacing between the last paragraph written and the one that
    // follows it. Writing after `finish` is not allowed.
    void finish();

private:
    // A new block: a paragraph's first (with its direction), or a further
    // part of the current one (`continuation`, which keeps its format).
    void beginParagraph(const TextAttributes& first, bool continuation, Qt::LayoutDirection direction);
    void insertRun(const QString& string, qsizetype from, qsizetype to, const TextAttributes& attributes);
    void finishEdits();
    const QTextCharFormat& formatFor(const TextAttributes& attributes);

    QTextDocument& document_;
    QTextCursor cursor_;
    // The cursor is in a block this writer opened and may write into.
    bool inBlock_ = false;
    // The block the cursor is in is empty and this writer's to fill (the
    // first block of an empty document, or one split off before another).
    bool claimedEmptyBlock_ = false;
    // The paragraph in the current block has more text to come.
    bool paragraphOpen_ = false;
    // A paragraph follows the place written (not writing at the end).
    bool hasFollowing_ = false;
    bool followingWasFirst_ = false;
    bool finished_ = false;
    std::vector<std::pair<TextAttributes, QTextCharFormat>> formats_;
};

// Appends `text` at the end of `document` (a paragraph left open is
// continued). The document's root frame margin is the text view's inset
// and is kept.
void appendAttributedText(QTextDocument& document, const AttributedText& text);

// Clears `document` and writes `text`.
void setAttributedText(QTextDocument& document, const AttributedText& text);

// Writes whole paragraphs (`text` ends with a line feed) at `position`, the
// start of a paragraph or the end.
void insertAttributedText(QTextDocument& document, qsizetype position, const AttributedText& text);

// Removes whole paragraphs: [position, position + length) starts a paragraph
// and ends where one starts (or at the end). The paragraphs around keep
// their formats; the spacing between them is set anew.
void removeAttributedParagraphs(QTextDocument& document, qsizetype position, qsizetype length);

// The length of the text written into `document` so far.
qsizetype attributedLength(const QTextDocument& document);

// Cuts what was written back to its first `length` units (clamped to what
// is there); the next append continues from there.
void truncateAttributedText(QTextDocument& document, qsizetype length);

// The document font of a `TextFont` (pixel sizes rounded as the design's fonts are).
QFont qtFont(const TextFont& font);

} // namespace kelvor::app

Q_DECLARE_METATYPE(kelvor::app::BlockBackgroundRef)
