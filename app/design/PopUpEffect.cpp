#include "design/PopUpEffect.h"

#include "design/Motion.h"
#include "design/SoftShadow.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kelvor::app {
namespace {

constexpr qreal hiddenScale = 0.96;

// How far the shadow reaches beyond the shape on each side.
QMarginsF shadowMargins(const KelvorPopUpEffect::Shadow& shadow) {
    const qreal spread = shadow.blurRadius + 2;
    return {spread - std::min<qreal>(0, shadow.offset.x()), spread - std::min<qreal>(0, shadow.offset.y()),
            spread + std::max<qreal>(0, shadow.offset.x()), spread + std::max<qreal>(0, shadow.offset.y())};
}

QPointF cornerOf(const QRectF& rect, Qt::Corner corner) {
    switch (corner) {
    case Qt::TopLeftCorner:
        return rect.topLeft();
    case Qt::TopRightCorner:
        return rect.topRight();
    case Qt::BottomRightCorner:
        return rect.bottomRight();
    case Qt::BottomLeftCorner:
        break;
    }
    return rect.bottomLeft();
}

} // namespace

KelvorPopUpEffect::KelvorPopUpEffect(std::optional<Shadow> shadow, QObject* parent)
    : QGraphicsEffect(parent), shadow_(std::move(shadow)) {}

void KelvorPopUpEffect::setOpacity(qreal opacity) {
    opacity = std::clamp<qreal>(opacity, 0, 1);
    if (opacity != opacity_) {
        opacity_ = opacity;
        update();
    }
}

void KelvorPopUpEffect::setScale(qreal scale) {
    if (scale != scale_) {
        scale_ = scale;
        update();
    }
}

void KelvorPopUpEffect::setScaleAnchor(Qt::Corner corner) {
    anchor_ = corner;
}

QRectF KelvorPopUpEffect::boundingRectFor(const QRectF& rect) const {
    return shadow_ ? rect + shadowMargins(*shadow_) : rect;
}

void KelvorPopUpEffect::draw(QPainter* painter) {
    const QRectF shape = sourceBoundingRect(Qt::LogicalCoordinates);
    const bool plain = opacity_ >= 1 && scale_ == 1;
    painter->save();
    if (!plain) {
        painter->setOpacity(painter->opacity() * opacity_);
        const QPointF anchor = cornerOf(shape, anchor_);
        painter->translate(anchor);
        painter->scale(scale_, scale_);
        painter->translate(-anchor);
    }
    if (shadow_ && !shape.isEmpty()) {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        const QMarginsF margins = shadowMargins(*shadow_);
        if (shadowImage_.isNull() || shadowFor_ != shape.size() || shadowRatio_ != ratio) {
            const QSizeF full =
                shape.size() + QSizeF(margins.left() + margins.right(), margins.top() + margins.bottom());
            shadowImage_ = QImage((full * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            shadowImage_.setDevicePixelRatio(ratio);
            shadowImage_.fill(Qt::transparent);
            QPainter shadowPainter(&shadowImage_);
            paintSoftShadow(shadowPainter, QRectF(QPointF(margins.left(), margins.top()), shape.size()),
                            shadow_->cornerRadius, shadow_->color, shadow_->blurRadius, shadow_->offset);
            shadowFor_ = shape.size();
            shadowRatio_ = ratio;
        }
        painter->drawImage(shape.topLeft() - QPointF(margins.left(), margins.top()), shadowImage_);
    }
    if (plain) {
        drawSource(painter);
    } else {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->drawPixmap(offset, pixmap);
    }
    painter->restore();
}

QVariantAnimation* animatePopUp(QWidget& widget, bool showing, Qt::Corner anchor,
                                std::function<void()> done) {
    auto* effect = qobject_cast<KelvorPopUpEffect*>(widget.graphicsEffect());
    if (effect == nullptr) {
        if (done) {
            done();
        }
        return nullptr;
    }
    effect->setScaleAnchor(anchor);
    return animateProgress(
        widget, motion::popUpMenu,
        [effect, showing](qreal progress) {
            const qreal shown = showing ? progress : 1 - progress;
            effect->setOpacity(shown);
            effect->setScale(hiddenScale + (1 - hiddenScale) * shown);
        },
        std::move(done));
}

} // namespace kelvor::app
