#include "design/Motion.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPixmap>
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

QEasingCurve kelvorEaseInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QVariantAnimation* animateProgress(QObject& owner, std::chrono::milliseconds duration,
                                   std::function<void(qreal)> apply, std::function<void()> done) {
    apply(0);
    auto* animation = new QVariantAnimation(&owner);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(kelvorEaseOut());
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, &owner,
                     [apply = std::move(apply)](const QVariant& value) { apply(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, &owner, [done = std::move(done)] {
        if (done) {
            done();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

void retarget(QVariantAnimation& animation, qreal current, qreal target) {
    animation.stop();
    animation.setStartValue(current);
    animation.setEndValue(target);
    animation.start();
}

void fadePresented(QWidget& widget, qreal target, std::chrono::milliseconds duration,
                   const QEasingCurve& curve) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget.graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(&widget);
        effect->setOpacity(target > 0.5 ? 0.0 : 1.0);
        widget.setGraphicsEffect(effect);
    }
    // Owned by the widget, not the effect: the effect goes when the fade-in ends.
    auto* animation = new QPropertyAnimation(effect, "opacity", &widget);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(curve);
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

namespace {

// The still picture a cross-fade lays over the view it leaves.
class CrossFadePicture final : public QWidget {
public:
    static constexpr const char* name = "kelvorCrossFadePicture";

    CrossFadePicture(QPixmap picture, QWidget& host) : QWidget(&host), picture_(std::move(picture)) {
        setObjectName(QLatin1String(name));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        host.installEventFilter(this);
    }

    // Nothing under the picture has shown yet.
    [[nodiscard]] bool isOpaque() const {
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(graphicsEffect());
        return effect == nullptr || effect->opacity() >= 0.99;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(rect(), picture_);
    }

    // A host that changes size lays its content out anew: a picture of the old layout would lie over it
    // askew, so the fade ends there.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) {
            hide();
            deleteLater();
        }
        return false;
    }

private:
    QPixmap picture_;
};

// The pictures shown over `host`, lowest first (found by name: the class has no meta-object of its own).
QList<CrossFadePicture*> crossFadePictures(const QWidget& host) {
    QList<CrossFadePicture*> pictures;
    for (QWidget* child :
         host.findChildren<QWidget*>(QLatin1String(CrossFadePicture::name), Qt::FindDirectChildrenOnly)) {
        if (!child->isHidden()) {
            pictures.push_back(static_cast<CrossFadePicture*>(child));
        }
    }
    return pictures;
}

} // namespace

void crossFadeFrom(QWidget& outgoing, QWidget& host, std::chrono::milliseconds duration,
                   const QEasingCurve& curve) {
    const QList<CrossFadePicture*> pictures = crossFadePictures(host);
    if (!pictures.isEmpty() && pictures.front()->isOpaque()) {
        return; // the lowest picture still covers the content: what it leaves was never seen
    }
    QPixmap still = outgoing.grab();
    if (still.isNull()) {
        return;
    }
    auto* picture = new CrossFadePicture(std::move(still), host);
    picture->setGeometry(QRect(outgoing.mapTo(&host, QPoint(0, 0)), outgoing.size()));
    if (pictures.isEmpty()) {
        picture->raise();
    } else {
        picture->stackUnder(pictures.front());
    }
    picture->show();
    fadePresented(*picture, 0.0, duration, curve);
}

bool isCrossFading(const QWidget& host) {
    return !crossFadePictures(host).isEmpty();
}

} // namespace kelvor::app
