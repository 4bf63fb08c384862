#pragma once

#include <QColor>
#include <QUuid>
#include <memory>
#include <optional>

class QPainter;
class QRectF;

namespace kelvor::app {

// Which outline a panel follows: the text itself (each line's used part, or an
// inline run's own glyphs), or the full width of the lines it covers.
enum class KelvorBlockBackgroundWidth { tightToGlyphs, lineFragments };

// A rounded panel painted behind a run of text ("kelvorBlockBackground").
// Runs carrying the same `panelID` form one panel, painted once. Immutable;
// shared between runs by pointer (two values are the same panel only when
// their ids match).
struct KelvorBlockBackground {
    QColor color;
    qreal cornerRadius = 0;
    qreal horizontalInset = 0;
    qreal verticalExpansionTop = 0;
    qreal verticalExpansionBottom = 0;
    KelvorBlockBackgroundWidth width = KelvorBlockBackgroundWidth::tightToGlyphs;
    // Set on an inline run: the size of the body text around it; selects the
    // pill outline (the number does not change the drawing).
    std::optional<qreal> referenceBodyFontSize;
    QUuid panelID;
};

// A new panel value with a fresh id.
std::shared_ptr<const KelvorBlockBackground>
makeBlockBackground(const QColor& color, qreal cornerRadius, qreal horizontalInset, qreal top, qreal bottom,
                    KelvorBlockBackgroundWidth width,
                    std::optional<qreal> referenceBodyFontSize = std::nullopt);

// Fills `rect` (normalised first) with rounded corners; draws nothing when
// the rectangle is empty or the radius, limited to half the width and half
// the height, is not positive. Main thread (painting).
void fillRoundedRect(QPainter& painter, const QColor& color, const QRectF& rect, qreal radius);

} // namespace kelvor::app
