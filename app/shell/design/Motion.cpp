#include "shell/design/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointF>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QWidget>

namespace kelvor::app {

QEasingCurve kelvorEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

void retarget(QVariantAnimation& animation, qreal current, qreal target) {
    animation.stop();
    animation.setStartValue(current);
    animation.setEndValue(target);
    animation.start();
}

void fadePresented(QWidget& widget, qreal target) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(&widget);
        effect->setOpacity(target > 0.5 ? 0.0 : 1.0);
        widget.setGraphicsEffect(effect);
    }
    // Owned by the widget, not the effect: the effect goes when the fade-in ends.
    auto* animation = new QPropertyAnimation(effect, "opacity", &widget);
    animation->setDuration(static_cast<int>(motion::confirmationDialog.count()));
    animation->setEasingCurve(kelvorEaseOut());
    animation->setStartValue(effect->opacity());
    animation->setEndValue(target);
    QObject::connect(animation, &QPropertyAnimation::finished, &widget, [&widget, target] {
        if (target > 0.5) {
            widget.setGraphicsEffect(nullptr);
        } else {
            widget.deleteLater();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace kelvor::app
