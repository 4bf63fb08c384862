#include "notes/editor/FloatingPanel.h"

#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace kelvor {

void giveFloatingShadow(QWidget& widget, double opacity, double radius, double offsetY) {
    auto* shadow = new QGraphicsDropShadowEffect(&widget);
    shadow->setColor(app::withOpacity(app::kelvorNavy(), opacity));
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
    painter.setPen(QPen(app::withOpacity(app::kelvorNavy(), 0.08), 1));
    painter.drawPath(panel);
    painter.restore();
}

} // namespace kelvor
