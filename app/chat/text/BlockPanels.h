#pragma once

#include "chat/text/BlockBackground.h"

#include <QObject>
#include <QRectF>
#include <memory>
#include <vector>

class QPainter;
class QTextDocument;
class QTextEdit;

namespace kelvor::app {

// One panel to paint: its background and its rectangle in document coordinates.
struct BlockPanel {
    std::shared_ptr<const KelvorBlockBackground> background;
    QRectF rect;
};

// The panels of a laid-out document, one per `panelID` (the first run met
// decides its look), in document order. Outlines: `lineFragments` spans the
// full width of the covered lines including the paragraphs' spacing,
// `tightToGlyphs` the used part of each line, and an inline run with a
// reference body size a pill as tall as its own font plus 4.
// Main thread only (layout).
std::vector<BlockPanel> blockPanels(QTextDocument& document);
// The panels of the blocks that reach into `area` (document coordinates),
// each whole: the blocks read are those in the area and those of the panels
// that cross its edges, so the cost follows the area, not the document.
std::vector<BlockPanel> blockPanels(QTextDocument& document, const QRectF& area);

// Paints `panels` (document coordinates) with `fillRoundedRect`.
void paintBlockPanels(QPainter& painter, const std::vector<BlockPanel>& panels);

// The panels under a text view's text: found for the visible part and a
// screen above and below it, and kept until the document's layout or content
// or the view's size changes or the view scrolls past them. The view calls
// `paint` from its paint event before painting its text. A child of the view;
// main thread only.
class BlockPanelLayer final : public QObject {
public:
    explicit BlockPanelLayer(QTextEdit& view);

    // Paints the panels on the view's viewport, scrolled with the text.
    void paint();
    // Finds the panels again at the next paint.
    void invalidate() { valid_ = false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit& view_;
    std::vector<BlockPanel> panels_;
    QRectF area_; // what `panels_` covers, in document coordinates
    bool valid_ = false;
};

} // namespace kelvor::app
