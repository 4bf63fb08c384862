#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPainterPath>

class QLabel;

namespace kelvor::app {

// A capsule button: the optional `leading` view, 7 apart from the title
// (system 12, medium, `kelvorNavy`, plain text), padded 14 × 8, on a capsule
// filled with `fill` and outlined 1 with `stroke`. The whole capsule takes
// clicks, padding included; nothing outside it does. Takes ownership of
// `leading`. Main thread only.
class PillButton final : public QAbstractButton {
    Q_OBJECT

public:
    PillButton(const QString& title, const QColor& fill, const QColor& stroke, QWidget* leading = nullptr,
               QWidget* parent = nullptr);

    void setColors(const QColor& fill, const QColor& stroke);
    // Other callers' capsules: the title's colour and the gap after the leading view.
    void setTitleColor(const QColor& color);
    void setContentSpacing(int spacing);
    [[nodiscard]] QString title() const;
    void setTitle(const QString& title);
    [[nodiscard]] QWidget* leading() const { return leading_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor fill_;
    QColor stroke_;
    QWidget* leading_;
    QLabel* title_;
};

// The capsule of a rect (radius half its height), inset by half a line so a
// 1-wide outline stays inside.
QPainterPath capsulePath(const QRectF& rect);

} // namespace kelvor::app
