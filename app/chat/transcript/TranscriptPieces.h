#pragma once

#include "chat/ChatMessage.h"
#include "chat/text/AttributedText.h"

#include <QImage>
#include <QString>
#include <optional>
#include <vector>

namespace kelvor::app {

// The pieces a chat or meeting transcript is assembled from: user bubbles
// and attachment chips in a right-hand column, other participants' lines in
// a left-hand panel, tool-step lines, spacers and the streaming tail. Every
// width is the text container's line width. Pure functions of their
// arguments (fresh panels per call); main thread only (fonts, pictures).

enum class KelvorTranscriptPresentation { chat, transcript };

// Column geometry for a width W: the column is min(0.72 W, 520) wide; the
// user column's indent is W − column − 22 (never negative).
struct TranscriptColumns {
    qreal column = 0;
    qreal userIndent = 0;
    qreal participantTailIndent = 0;
};
TranscriptColumns transcriptColumns(qreal width);

// Where one attachment chip stands in the whole transcript.
struct AttachmentHit {
    ChatMessageAttachment attachment;
    qsizetype location = 0;
    qsizetype length = 0;
};

struct AttachmentChips {
    AttributedText text;
    std::vector<AttachmentHit> hits;
};

// The body size of bubbles and transcript entries.
inline constexpr qreal transcriptBodyFontSize = 15.5;

AttributedText spacerString(qreal points);
AttributedText userBubbleString(const QString& text, qreal width);
AttributedText transcriptEntryString(const QString& text, const std::optional<QString>& label, qreal width);
AttributedText draftTailString(const QString& text);
// A finished tool step; `symbolName` is the tool's symbol (none drawn when
// the design has no such symbol).
AttributedText toolStepChip(const ChatMessage::ToolStep& step, const QString& symbolName);
// The symbol drawn in `color`, `pointSize` high (semibold weight is the
// symbol's own); nothing when the design has no symbol of that name.
std::optional<QImage> tintedSymbolImage(const QString& name, const QColor& color, qreal pointSize);

AttachmentChips attachmentChipsString(const std::vector<ChatMessageAttachment>& attachments,
                                      qsizetype baseOffset, qreal width);
AttributedText attachmentChipString(const ChatMessageAttachment& attachment, qreal indent);
AttributedText attachmentChipSeparator(qreal indent);

// `name` cut to `limit` user-perceived characters, keeping the extension:
// "…." before it, or "…" at the end of a name without one.
QString shortenedFileName(const QString& name, int limit);

// The number of user-perceived characters (grapheme clusters).
qsizetype graphemeCount(const QString& text);

} // namespace kelvor::app
