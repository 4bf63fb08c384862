#pragma once

#include "design/MarkdownTheme.h"

#include <QString>
#include <QTextFormat>
#include <memory>

class QTextDocument;

namespace kelvor::app {

// Turns Markdown (CommonMark with the GitHub tables, strikethrough, autolinks
// and task lists) into a QTextDocument styled by a `KelvorMarkdownTheme`.
// Every text is inserted as text: raw HTML in the source is shown literally,
// never interpreted, and images are never fetched (their alternative text is
// shown). Blocks the theme draws with shapes Qt's layout cannot (code block
// panels, quote bars, thematic breaks) are marked with `MarkdownProperty` for
// the view that paints them (`KelvorMarkdownView`).
//
// A first, small renderer: the chat interface grows it (math, highlighting).
// Pure function of its inputs; main thread (fonts).
namespace MarkdownProperty {
enum : int {
    // On a QTextFrameFormat: the frame is a code block; its value is the
    // language label (possibly empty).
    CodeBlockLanguage = QTextFormat::UserProperty + 1,
    // On a QTextFrameFormat: the frame is a block quote (value true).
    BlockQuote,
    // On a QTextBlockFormat: the block stands for a thematic break (true).
    ThematicBreak,
};
} // namespace MarkdownProperty

std::unique_ptr<QTextDocument> buildMarkdownDocument(const QString& markdown,
                                                     const KelvorMarkdownTheme& theme);

} // namespace kelvor::app
