#include "chat/components/ChatActivityWaveBars.h"

#include "shell/design/SharedTicker.h"

#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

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

qreal ChatActivityWaveBars::barHeight(int index, double seconds, qreal maxBarHeight) {
    // Each bar swings at its own pace and offset, so the row looks like speech.
    static constexpr double speeds[] = {5.1, 6.7, 4.3, 7.9, 5.9, 4.7};
    static constexpr double offsets[] = {0.0, 1.3, 2.6, 0.7, 1.9, 3.1};
    const std::size_t slot = static_cast<std::size_t>(std::abs(index)) % std::size(speeds);
    const double swing = 0.5 + 0.5 * std::sin(seconds * speeds[slot] + offsets[slot]);
    return maxBarHeight * (0.25 + 0.75 * swing);
}

void ChatActivityWaveBars::setScale(qreal scale) {
    scale_ = scale;
    update();
}

QSize ChatActivityWaveBars::sizeHint() const {
    const qreal width = barCount_ * barWidth_ + std::max(0, barCount_ - 1) * barSpacing_;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(maxBarHeight_))};
}

void ChatActivityWaveBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint_);
    const qreal rowWidth = barCount_ * barWidth_ + std::max(0, barCount_ - 1) * barSpacing_;
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale_, scale_);
    painter.translate(-rowWidth / 2.0, -maxBarHeight_ / 2.0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < barCount_; ++i) {
        const qreal h = barHeight(i, seconds, maxBarHeight_);
        const QRectF bar(i * (barWidth_ + barSpacing_), maxBarHeight_ - h, barWidth_, h);
        painter.drawRoundedRect(bar, barWidth_ / 2.0, barWidth_ / 2.0);
    }
}

} // namespace kelvor::app
