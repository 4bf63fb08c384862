#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <memory>

class QScrollBar;
class QStyleOptionSlider;
class QWidget;

namespace kelvor::testing {

// A plain top-level page on a white background, of `size`.
std::unique_ptr<QWidget> whitePage(QSize size);

// Shows the window and makes it the active one (keyboard focus, hover),
// failing the current test when the display does not.
void showActive(QWidget& window);

// Moves the pointer over `widget` at `pos` through its window, as the
// platform does, so enter and leave events follow.
void hover(QWidget& widget, QPoint pos);

// The widget as painted now, at one image pixel per logical pixel.
QImage paintedImage(QWidget& widget);

// The style option the bar paints itself with now (range, position, steps),
// for asking its style where its parts are.
QStyleOptionSlider scrollBarOption(const QScrollBar& bar);

// Whether two colours agree within `tolerance` per channel (ignoring alpha).
bool near(const QColor& actual, const QColor& expected, int tolerance = 1);

// `color` at `opacity` laid over `below`.
QColor composite(const QColor& color, qreal opacity, const QColor& below);

} // namespace kelvor::testing
