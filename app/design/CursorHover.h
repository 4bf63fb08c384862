#pragma once

#include <QObject>
#include <Qt>

class QWidget;

namespace kelvor::app {

// Pushes `shape` onto the application's override-cursor stack while the
// pointer is over the widget and pops it when the pointer leaves. It also pops
// when the widget hides, is disabled or goes away while hovered, so a cursor
// is never left behind. Owned by the widget (a child object); main thread only.
class CursorHover final : public QObject {
    Q_OBJECT

public:
    CursorHover(QWidget& widget, Qt::CursorShape shape);
    ~CursorHover() override;

    bool isPushed() const { return pushed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void push();
    void pop();

    Qt::CursorShape shape_;
    bool pushed_ = false;
};

// Clickable custom controls (menu rows, plain buttons, pills) show the
// pointing hand while hovered.
CursorHover& pointingHandCursorHover(QWidget& widget);

} // namespace kelvor::app
