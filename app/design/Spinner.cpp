#include "design/Spinner.h"

#include "design/Motion.h"

#include <QConicalGradient>
#include <QPainter>
#include <cmath>

namespace kelvor::app {

KelvorSpinner::KelvorSpinner(qreal size, qreal lineWidth, QList<QColor> colors, QWidget* parent)
    : QWidget(parent), size_(size), lineWidth_(lineWidth), colors_(std::move(colors)) {
    const int side = static_cast<int>(std::ceil(size_));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    rotation_.setStartValue(0.0);
    rotation_.setEndValue(360.0);
    rotation_.setDuration(static_cast<int>(motion::spinnerTurn.count()));
    rotation_.setEasingCurve(QEasingCurve::Linear);
    rotation_.setLoopCount(-1);
    connect(&rotation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

QSize KelvorSpinner::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void KelvorSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    isSpinning_ = true;
    if (rotation_.state() == QAbstractAnimation::Paused) {
        rotation_.resume();
    } else if (rotation_.state() == QAbstractAnimation::Stopped) {
        rotation_.start();
    }
}

void KelvorSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (rotation_.state() == QAbstractAnimation::Running) {
        rotation_.pause();
    }
}

void KelvorSpinner::paintEvent(QPaintEvent*) {
    if (colors_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    painter.rotate(angle_);

    // The gradient runs clockwise from the 3 o'clock position; Qt's conical
    // gradient runs the other way, so the stops are mirrored.
    QConicalGradient gradient(QPointF(0, 0), 0.0);
    if (colors_.size() == 1) {
        gradient.setColorAt(0.0, colors_.front());
        gradient.setColorAt(1.0, colors_.front());
    } else {
        const auto last = static_cast<qreal>(colors_.size() - 1);
        for (qsizetype i = 0; i < colors_.size(); ++i) {
            gradient.setColorAt(1.0 - static_cast<qreal>(i) / last, colors_[i]);
        }
    }
    QPen pen(QBrush(gradient), lineWidth_);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal radius = (size_ - lineWidth_) / 2.0;
    const QRectF ring(-radius, -radius, 2 * radius, 2 * radius);
    painter.drawArc(ring, 0, -270 * 16); // three quarters, clockwise from 3 o'clock
}

} // namespace kelvor::app
