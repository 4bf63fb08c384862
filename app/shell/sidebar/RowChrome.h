#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace kelvor::app {

// The sidebar's own background, also the resting background of its rows.
QColor sidebarBackground();

// A row's rounded background (radius 6): white when selected (with a faint
// shadow and outline), white at 72 % when hovered, else the sidebar colour.
void paintRowBackground(QPainter& painter, const QRectF& rect, bool isSelected, bool isHovered);

// A 24-wide band that fades a clipped one-line label into the row's
// background (white when selected). It ignores the mouse; its owner places it
// inside the row's outline.
class RowFade final : public QWidget {
    Q_OBJECT

public:
    static constexpr int bandWidth = 24;

    explicit RowFade(QWidget* parent);
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_ = false;
};

} // namespace kelvor::app
