#include "shell/sidebar/RowChrome.h"

#include "design/Palette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {

QColor sidebarBackground() {
    return {250, 251, 253};
}

void paintRowBackground(QPainter& painter, const QRectF& rect, bool isSelected, bool isHovered) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = rect.adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(body, 6, 6);
    if (isSelected) {
        QPainterPath shadow;
        shadow.addRoundedRect(body.translated(0, 1).adjusted(-0.5, 0, 0.5, 0.5), 6, 6);
        painter.fillPath(shadow, withOpacity(kelvorNavy(), 0.08));
        painter.fillPath(path, Qt::white);
        painter.strokePath(path, QPen(withOpacity(kelvorNavy(), 0.06), 1.0));
    } else {
        painter.fillPath(path, isHovered ? withOpacity(Qt::white, 0.72) : sidebarBackground());
    }
    painter.restore();
}

RowFade::RowFade(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(bandWidth);
}

void RowFade::setSelected(bool selected) {
    if (isSelected_ != selected) {
        isSelected_ = selected;
        update();
    }
}

void RowFade::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const QColor base = isSelected_ ? QColor(Qt::white) : sidebarBackground();
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, withOpacity(base, 0));
    gradient.setColorAt(1, base);
    painter.fillRect(rect(), gradient);
}

} // namespace kelvor::app
