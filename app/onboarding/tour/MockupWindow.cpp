#include "onboarding/tour/MockupWindow.h"

#include "design/Palette.h"
#include "design/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {

namespace {

constexpr qreal cornerRadius = 14;

// Drawn over the content: what lies outside the rounded corners, then the outline.
class WindowOutline final : public QWidget {
public:
    explicit WindowOutline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        painter.fillPath(outside.subtracted(shape), Qt::white);
        painter.setPen(QPen(withOpacity(kelvorNavy(), 0.1), 1));
        painter.drawPath(shape);
    }
};

} // namespace

MockupWindow::MockupWindow(QWidget* content, QWidget* parent)
    : QWidget(parent), content_(content), outline_(new WindowOutline(this)) {
    setFixedSize(windowWidth, windowHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    content_->setParent(this);
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    content_->setGeometry(0, titleBarHeight + 1, windowWidth, windowHeight - titleBarHeight - 1);
    outline_->setGeometry(rect());
    outline_->raise();
}

void MockupWindow::paintShadow(QPainter& painter, const QRect& windowGeometry) {
    paintSoftShadow(painter, QRectF(windowGeometry), cornerRadius, withOpacity(kelvorNavy(), 0.1), 20,
                    QPointF(0, 10));
}

void MockupWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    outline_->setGeometry(rect());
}

void MockupWindow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(QRect(0, 0, width(), titleBarHeight), kelvorMist());
    painter.setPen(Qt::NoPen);
    const QColor lights[] = {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)};
    qreal x = 12;
    for (const QColor& light : lights) {
        painter.setBrush(light);
        painter.drawEllipse(QRectF(x, 9, 9, 9));
        x += 9 + 6;
    }
    painter.fillRect(QRectF(0, titleBarHeight, width(), 1), withOpacity(QColor(0, 0, 0), 0.06));
}

} // namespace kelvor::app
