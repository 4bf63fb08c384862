#include "chat/components/ChatActivityWaveBars.h"

#include "chat/components/AnimationClock.h"
#include "design/Palette.h"
#include "design/SharedTicker.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kelvor::app {

ChatActivityWaveBars::ChatActivityWaveBars(int barCount, const QColor& tint, qreal barWidth, qreal barSpacing,
                                           qreal maxBarHeight, QWidget* parent)
    : QWidget(parent),
      barCount_(std::max(0, barCount)),
      tint_(tint),
      barWidth_(barWidth),
      barSpacing_(barSpacing),
      maxBarHeight_(maxBarHeight) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    SharedTicker::frames().followWhileVisible(*this);
}

qreal ChatActivityWaveBars::level(int index, double seconds) {
    return (std::sin(2.4 * seconds + 0.55 * index) * 0.5 + 0.5) * 0.65 + 0.35;
}

qreal ChatActivityWaveBars::barHeight(int index, double seconds, qreal maxBarHeight) {
    return maxBarHeight * level(index, seconds);
}

void ChatActivityWaveBars::setScale(qreal scale) {
    scale_ = scale;
    update();
}

qreal ChatActivityWaveBars::rowWidth() const {
    return barSpacing_ * std::max(barCount_ - 1, 0) + barWidth_ * barCount_;
}

QSize ChatActivityWaveBars::sizeHint() const {
    return {static_cast<int>(std::ceil(rowWidth())), static_cast<int>(std::ceil(maxBarHeight_))};
}

void ChatActivityWaveBars::paintRow(QPainter& painter, QPointF bottomLeft, double seconds) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < barCount_; ++i) {
        const qreal barLevel = level(i, seconds);
        const qreal h = maxBarHeight_ * barLevel;
        // The full-height bar scaled about its bottom edge: the corners scale with it.
        const QRectF bar(bottomLeft.x() + i * (barWidth_ + barSpacing_), bottomLeft.y() - h, barWidth_, h);
        const qreal radius = barWidth_ * 0.5;
        painter.setBrush(withOpacity(tint_, opacity(barLevel)));
        painter.drawRoundedRect(bar, radius, radius * barLevel);
    }
    painter.restore();
}

void ChatActivityWaveBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale_, scale_);
    paintRow(painter, QPointF(-rowWidth() / 2.0, maxBarHeight_ / 2.0), AnimationClock::now());
}

} // namespace kelvor::app
