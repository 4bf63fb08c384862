#include "design/SoftShadow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <vector>

namespace kelvor::app {
namespace {

// One pass of a running-sum box blur over the alpha channel, along rows
// (`horizontal`) or columns.
void boxBlur(QImage& image, int radius, bool horizontal) {
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<int> source(static_cast<std::size_t>(length));
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        const auto pixel = [&](int i) -> QRgb& {
            const int x = horizontal ? i : line;
            const int y = horizontal ? line : i;
            return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
        };
        for (int i = 0; i < length; ++i) {
            source[static_cast<std::size_t>(i)] = qAlpha(pixel(i));
        }
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            sum += (i >= 0 && i < length) ? source[static_cast<std::size_t>(i)] : 0;
        }
        for (int i = 0; i < length; ++i) {
            const int alpha = sum / window;
            pixel(i) = qRgba(0, 0, 0, alpha);
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            sum -= (leaving >= 0) ? source[static_cast<std::size_t>(leaving)] : 0;
            sum += (entering < length) ? source[static_cast<std::size_t>(entering)] : 0;
        }
    }
}

} // namespace

void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color,
                     qreal blurRadius, QPointF offset) {
    if (shape.isEmpty() || color.alpha() == 0) {
        return;
    }
    // Three box passes of a third of the radius each approximate a Gaussian
    // whose visible spread is about the blur radius.
    const int pass = std::max(1, static_cast<int>(std::lround(blurRadius / 3.0)));
    const int margin = 3 * pass + 1;
    const QSize size(static_cast<int>(std::ceil(shape.width())) + 2 * margin,
                     static_cast<int>(std::ceil(shape.height())) + 2 * margin);
    QImage mask(size, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(margin, margin, shape.width(), shape.height()), radius, radius);
        maskPainter.fillPath(path, Qt::black);
    }
    for (int i = 0; i < 3; ++i) {
        boxBlur(mask, pass, true);
        boxBlur(mask, pass, false);
    }
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(color);
    {
        QPainter tint(&shadow);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    painter.drawImage(shape.topLeft() + offset - QPointF(margin, margin), shadow);
}

} // namespace kelvor::app
