#pragma once

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointF>
#include <QVariantAnimation>
#include <chrono>
#include <functional>
#include <optional>

namespace kelvor::app {

// How a widget that floats is drawn: its soft shadow painted outside its own
// rectangle (so no other effect is needed for it), and the whole, shadow
// included, faded to `opacity` and scaled by `scale` about a corner. At
// opacity 1 and scale 1 the widget and its shadow are drawn as they are.
// The shadow picture is made once per size. The widget keeps taking input
// where it stands, whatever it is drawn like. Main thread only.
class KelvorPopUpEffect final : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
    Q_PROPERTY(qreal scale READ scale WRITE setScale)

public:
    // A soft shadow of the widget's rounded rectangle.
    struct Shadow {
        QColor color;
        qreal blurRadius = 0;
        QPointF offset;
        qreal cornerRadius = 0;
    };

    explicit KelvorPopUpEffect(std::optional<Shadow> shadow, QObject* parent = nullptr);

    [[nodiscard]] qreal opacity() const { return opacity_; }
    void setOpacity(qreal opacity);
    [[nodiscard]] qreal scale() const { return scale_; }
    void setScale(qreal scale);
    // The corner that stays in place when scaled.
    void setScaleAnchor(Qt::Corner corner);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    std::optional<Shadow> shadow_;
    qreal opacity_ = 1;
    qreal scale_ = 1;
    Qt::Corner anchor_ = Qt::BottomLeftCorner;
    QImage shadowImage_; // the shadow of the last size drawn, with its margin
    QSizeF shadowFor_;
    qreal shadowRatio_ = 0;
};

// Shows or hides a pop-up menu as the design does: opacity 0 to 1 with a
// scale from 0.96 anchored at `anchor`, over `motion::popUpMenu` easing out,
// or the reverse. `widget` must carry a KelvorPopUpEffect; `done` runs when
// the motion ends (a hidden menu may then be deleted). Returns the running
// motion, a child of `widget` (tests may pause it part-way).
QVariantAnimation* animatePopUp(QWidget& widget, bool showing, Qt::Corner anchor,
                                std::function<void()> done = {});

} // namespace kelvor::app
