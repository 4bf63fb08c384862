#pragma once

#include <QColor>
#include <QList>
#include <QVariantAnimation>
#include <QWidget>

namespace kelvor::app {

// A three-quarter ring stroked with an angular gradient of `colors` (round
// caps) in a `size` × `size` square, turning once every 0.8 s, linearly and
// without end, from the moment it is first shown. While hidden it does not
// repaint. Main thread only.
class KelvorSpinner final : public QWidget {
    Q_OBJECT

public:
    KelvorSpinner(qreal size, qreal lineWidth, QList<QColor> colors, QWidget* parent = nullptr);

    qreal spinnerSize() const { return size_; }
    qreal lineWidth() const { return lineWidth_; }
    const QList<QColor>& colors() const { return colors_; }
    bool isSpinning() const { return isSpinning_; }
    // The current rotation in degrees, clockwise.
    qreal angle() const { return angle_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal size_;
    qreal lineWidth_;
    QList<QColor> colors_;
    bool isSpinning_ = false;
    qreal angle_ = 0.0;
    QVariantAnimation rotation_;
};

} // namespace kelvor::app
