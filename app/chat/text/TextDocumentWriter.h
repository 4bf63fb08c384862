#pragma once

#include "chat/text/AttributedText.h"

#include <QTextFormat>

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
};
} // namespace ChatTextProperty

using BlockBackgroundRef = std::shared_ptr<const KelvorBlockBackground>;

// Appends `text` at the end of `document`: one block per paragraph, runs as
// char formats, images as document resources. A paragraph left open (text
// that did not end with a line feed) is continued by the next call.
// The document's root frame margin is the text view's inset and is kept.
// Main thread only (fonts, document).
void appendAttributedText(QTextDocument& document, const AttributedText& text);

// Clears `document` and writes `text`.
void setAttributedText(QTextDocument& document, const AttributedText& text);

// The length of the text written into `document` so far, in the units of
// `AttributedText` (a paragraph break is one unit, as its line feed was).
qsizetype attributedLength(const QTextDocument& document);

// Cuts what was written back to its first `length` units (clamped to what
// is there); the next append continues from there.
void truncateAttributedText(QTextDocument& document, qsizetype length);

// The document font of a `TextFont` (pixel sizes rounded as the design's fonts are).
QFont qtFont(const TextFont& font);

} // namespace kelvor::app

Q_DECLARE_METATYPE(kelvor::app::BlockBackgroundRef)
