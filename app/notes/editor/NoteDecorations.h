#pragma once

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <optional>

class QPainter;
class QTextBlock;

// The block decorations of the notes editor, painted from the document alone
// (each block's kind is read from its format): quote bars, divider lines and
// code backgrounds under the text; bullets, list numbers and to-do boxes in
// the left indent over it. Coordinates are document coordinates; `textLeft`
// is the x at which the text area (the indent's origin) begins. Main thread.
namespace kelvor {

// The left edge, baseline and font of a block's first line; nothing when the
// block has no laid-out line.
struct MarkerAnchor {
    qreal x = 0;
    qreal baseline = 0;
    QFont font;
};
std::optional<MarkerAnchor> markerAnchor(const QTextBlock& block, qreal textLeft);

// The rectangle of a block's lines (without its paragraph spacing).
QRectF blockRect(const QTextBlock& block, qreal textLeft);

// The 15 x 15 box of a to-do block, as drawn and hit-tested.
std::optional<QRectF> todoBoxRect(const QTextBlock& block, qreal textLeft);

// 1 for a numbered block after any block that is not numbered, else one more
// than the numbered block before it.
int listOrdinal(const QTextBlock& block);

// Paints the decorations of the blocks from `first` while they start above `bottom`.
void paintBlockBackgrounds(QPainter& painter, QTextBlock first, qreal bottom, qreal textLeft, qreal textWidth,
                           qreal top);
void paintBlockMarkers(QPainter& painter, QTextBlock first, qreal bottom, qreal textLeft);

} // namespace kelvor
