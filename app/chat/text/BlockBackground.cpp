#include "chat/text/BlockBackground.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kelvor::app {

std::shared_ptr<const KelvorBlockBackground>
makeBlockBackground(const QColor& color, qreal cornerRadius, qreal horizontalInset, qreal top, qreal bottom,
                    KelvorBlockBackgroundWidth width, std::optional<qreal> referenceBodyFontSize) {
    return std::make_shared<const KelvorBlockBackground>(
        KelvorBlockBackground{color, cornerRadius, horizontalInset, top, bottom, width, referenceBodyFontSize,
                              QUuid::createUuid()});
}

void fillRoundedRect(QPainter& painter, const QColor& color, const QRectF& rect, qreal radius) {
    const QRectF shape = rect.normalized();
    if (shape.width() <= 0 || shape.height() <= 0) {
        return;
    }
    const qreal used = std::min({radius, shape.width() / 2, shape.height() / 2});
    if (used <= 0) {
        return;
    }
    QPainterPath path;
    path.addRoundedRect(shape, used, used);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    painter.restore();
}

} // namespace kelvor::app
