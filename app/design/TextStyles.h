#pragma once

#include <QColor>
#include <QFont>
#include <optional>

class QWidget;

namespace kelvor::app {

// A text modifier: what it sets on top of the caller's font and colour.
// Unset fields leave the caller's choice alone. Sizes are logical pixels
// (one design point is one logical pixel).
struct TextStyle {
    std::optional<QFont::Weight> weight;
    std::optional<qreal> tracking;    // extra space after each letter
    std::optional<QColor> color;      // foreground
    std::optional<qreal> lineSpacing; // extra space between wrapped lines
};

// Headings: semibold with tracking -0.5; callers choose the size.
const TextStyle& kelvorHeading();
// Body text: `kelvorGray` with 4 of extra line spacing; callers choose the size.
const TextStyle& kelvorBody();

// The system font at `size` logical pixels (rounded to whole pixels).
QFont kelvorFont(qreal size, QFont::Weight weight = QFont::Normal);
// The design's monospaced family (from the fonts-dejavu-core package).
inline constexpr const char* monospacedFamily = "DejaVu Sans Mono";
// The monospaced font at `size` logical pixels.
QFont kelvorMonospacedFont(qreal size, QFont::Weight weight = QFont::Normal);

// `font` with the style's weight and tracking applied.
QFont styledFont(QFont font, const TextStyle& style);

// Applies the style's weight and tracking to the widget's font and its colour
// to the widget's text roles. Line spacing cannot be set on a QLabel: views
// that lay out their own lines (text documents) read `lineSpacing` themselves.
void applyTextStyle(QWidget& widget, const TextStyle& style);

// Sets the foreground (window text, text and button text) of `widget`.
void setForeground(QWidget& widget, const QColor& color);

} // namespace kelvor::app
