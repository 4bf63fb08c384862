#include "meetings/components/RecordingDot.h"

#include "design/Palette.h"
#include "design/SharedTicker.h"

#include <QPainter>
#include <chrono>
#include <cmath>
#include <numbers>

namespace kelvor::app {

namespace {
constexpr double referenceDateUnixSeconds = 978307200.0;
}

RecordingDot::RecordingDot(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    SharedTicker::frames().followWhileVisible(*this);
}

qreal RecordingDot::opacityAt(double seconds) {
    const double phase = (std::cos(seconds * std::numbers::pi / 0.8) + 1.0) * 0.5;
    return 0.3 + 0.7 * phase;
}

double RecordingDot::referenceSecondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
           referenceDateUnixSeconds;
}

QSize RecordingDot::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void RecordingDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(kelvorSystemRed(), opacityAt(referenceSecondsNow())));
    const QRectF square((width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_);
    painter.drawEllipse(square);
}

} // namespace kelvor::app
