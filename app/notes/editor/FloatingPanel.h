#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace kelvor {

// The white rounded panel with a hairline outline that the notes editor's
// floating views sit on; the widget gets a soft ink-coloured drop shadow.
void giveFloatingShadow(QWidget& widget, double opacity, double radius, double offsetY);
void paintFloatingPanel(QPainter& painter, const QRectF& rect, double cornerRadius);

} // namespace kelvor
