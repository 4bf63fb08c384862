#include "onboarding/StepIndicator.h"

#include "design/Palette.h"

#include <QPainter>

namespace kelvor::app {

namespace {

QColor mixed(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * static_cast<float>(t),
                            from.greenF() + (to.greenF() - from.greenF()) * static_cast<float>(t),
                            from.blueF() + (to.blueF() - from.blueF()) * static_cast<float>(t));
}

} // namespace

StepIndicator::StepIndicator(int count, int current, QWidget* parent)
    : QWidget(parent), count_(count), current_(current), previous_(current) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    animation_.setDuration(250);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        update();
    });
}

QSize StepIndicator::sizeHint() const {
    return {wideWidth + (count_ - 1) * markSize + (count_ - 1) * spacing, markSize};
}

void StepIndicator::setCurrent(int current) {
    if (current == current_) {
        return;
    }
    previous_ = current_;
    current_ = current;
    progress_ = 0.0;
    animation_.stop();
    animation_.start();
}

qreal StepIndicator::markWidth(int index) const {
    const auto widthIn = [index](int selected) { return index == selected ? wideWidth : markSize; };
    return widthIn(previous_) + (widthIn(current_) - widthIn(previous_)) * progress_;
}

void StepIndicator::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    qreal x = 0;
    for (int i = 0; i < count_; ++i) {
        const qreal width = markWidth(i);
        const qreal from = i == previous_ ? 1.0 : 0.0;
        const qreal to = i == current_ ? 1.0 : 0.0;
        painter.setBrush(mixed(kelvorHairline(), kelvorBlue(), from + (to - from) * progress_));
        painter.drawRoundedRect(QRectF(x, 0, width, markSize), markSize / 2.0, markSize / 2.0);
        x += width + spacing;
    }
}

} // namespace kelvor::app
