#include "notes/editor/FloatingPanel.h"

#include "notes/editor/NotePalette.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace kelvor {

void giveFloatingShadow(QWidget& widget, double opacity, double radius, double offsetY) {
    auto* shadow = new QGraphicsDropShadowEffect(&widget);
    shadow->setColor(notes::withAlpha(notes::inkColor(), opacity));
    shadow->setBlurRadius(radius * 2);
    shadow->setOffset(0, offsetY);
    widget.setGraphicsEffect(shadow);
}

void paintFloatingPanel(QPainter& painter, const QRectF& rect, double cornerRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    const QRectF outline = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    panel.addRoundedRect(outline, cornerRadius, cornerRadius);
    painter.fillPath(panel, Qt::white);
    painter.setPen(QPen(notes::withAlpha(notes::inkColor(), 0.08), 1));
    painter.drawPath(panel);
    painter.restore();
}

} // namespace kelvor
