#include "onboarding/tour/MockupParts.h"

#include "account/ui/AccountWidgets.h"
#include "design/Palette.h"
#include "onboarding/OnboardingWidgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>

namespace kelvor::app::mockup {

namespace {

class Painted final : public QWidget {
public:
    Painted(QSize size, std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
        : QWidget(parent), paint_(std::move(paint)) {
        setFixedSize(size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paint_(painter, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> paint_;
};

int side(qreal size) {
    return static_cast<int>(std::ceil(size));
}

} // namespace

Shape::Shape(QColor fill, std::optional<qreal> radius, std::optional<QColor> outline, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius), outline_(std::move(outline)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Shape::setFill(const QColor& fill) {
    fill_ = fill;
    update();
}

void Shape::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = radius_.value_or(area.height() / 2);
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    painter.fillPath(shape, fill_);
    if (outline_) {
        painter.setPen(QPen(*outline_, 1));
        painter.drawPath(shape);
    }
}

QWidget* dot(qreal diameter, const QColor& color, QWidget* parent) {
    return new Painted(
        QSize(side(diameter), side(diameter)),
        [color](QPainter& painter, const QRectF& area) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(area);
        },
        parent);
}

QWidget* bar(int width, int height, qreal radius, const QColor& color, QWidget* parent) {
    return new Painted(
        QSize(width, height),
        [color, radius](QPainter& painter, const QRectF& area) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(area, radius, radius);
        },
        parent);
}

QWidget* symbol(const QString& name, qreal size, const QColor& color, QWidget* parent) {
    registerOnboardingSymbols();
    auto* view = new SymbolView(name, size, color, parent);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    return view;
}

QWidget* sendButton(qreal size, QWidget* parent) {
    return new Painted(
        QSize(side(size), side(size)),
        [](QPainter& painter, const QRectF& area) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kelvorBlue());
            painter.drawEllipse(area);
            const QPointF c = area.center();
            const qreal r = area.width() / 2;
            QPainterPath arrow;
            arrow.moveTo(c.x(), c.y() + r * 0.5);
            arrow.lineTo(c.x(), c.y() - r * 0.5);
            arrow.moveTo(c.x() - r * 0.38, c.y() - r * 0.12);
            arrow.lineTo(c.x(), c.y() - r * 0.5);
            arrow.lineTo(c.x() + r * 0.38, c.y() - r * 0.12);
            painter.setPen(QPen(Qt::white, r * 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(arrow);
        },
        parent);
}

QLabel* text(const QString& content, qreal size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    QLabel* label = plainTextLabel(content, size, weight, color, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace kelvor::app::mockup
