#include "shell/design/Motion.h"

#include <QPointF>
#include <QVariantAnimation>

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

} // namespace kelvor::app
