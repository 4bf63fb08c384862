#pragma once

#include <QWidget>

namespace kelvor::app {

// A small picture of an application window, exactly 560 × 292: a `kelvorMist`
// title bar with the three traffic-light circles, a divider and `content` on
// white filling the rest, held at its top leading corner. Corners are rounded
// (14) and outlined with `kelvorNavy` at 10 %; the shadow is painted by the
// holder, which calls paintShadow behind it. Nothing in it takes the mouse.
// Main thread only.
class MockupWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 560;
    static constexpr int windowHeight = 292;
    static constexpr int titleBarHeight = 27;

    explicit MockupWindow(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The window's shadow (`kelvorNavy` at 10 %, radius 20, 10 down), painted by its holder.
    static void paintShadow(QPainter& painter, const QRect& windowGeometry);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    QWidget* outline_;
};

} // namespace kelvor::app
