#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;

namespace kelvor::app {

// Paints the blurred shadow of a rounded rectangle `shape` (corner `radius`),
// moved by `offset`, blurred over `blurRadius`, in `color`. The shadow spreads
// up to `blurRadius` beyond the shape; the caller paints the shape on top.
void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color,
                     qreal blurRadius, QPointF offset);

} // namespace kelvor::app
