#pragma once

#include "chat/text/BlockBackground.h"

#include <QRectF>
#include <memory>
#include <vector>

class QPainter;
class QTextDocument;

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

// Paints `panels` (document coordinates) with `fillRoundedRect`.
void paintBlockPanels(QPainter& painter, const std::vector<BlockPanel>& panels);

} // namespace kelvor::app
