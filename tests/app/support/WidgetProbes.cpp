#include "support/WidgetProbes.h"

#include "support/Eventually.h"
#include "support/Screenshots.h"

#include <QCursor>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>

namespace kelvor::testing {

std::unique_ptr<QWidget> whitePage(QSize size) {
    auto page = std::make_unique<QWidget>();
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);
    page->resize(size);
    return page;
}

void showActive(QWidget& window) {
    showAndWait(window);
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, eventuallyMilliseconds));
}

void hover(QWidget& widget, QPoint pos) {
    // The display's own pointer moves, so the window system reports the
    // crossing into the window and the motion inside it, as for a person.
    QCursor::setPos(widget.screen(), widget.mapToGlobal(pos));
    QWidget* window = widget.window();
    QTest::mouseMove(window->windowHandle(), widget.mapTo(window, pos));
    QCoreApplication::processEvents();
}

QImage paintedImage(QWidget& widget) {
    QPixmap pixmap = widget.grab();
    QImage image = pixmap.toImage();
    if (!qFuzzyCompare(image.devicePixelRatio(), 1.0)) {
        image = image.scaled(widget.size());
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

bool near(const QColor& actual, const QColor& expected, int tolerance) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor composite(const QColor& color, qreal opacity, const QColor& below) {
    const auto mix = [opacity](int top, int bottom) {
        return static_cast<int>(std::lround(top * opacity + bottom * (1.0 - opacity)));
    };
    return {mix(color.red(), below.red()), mix(color.green(), below.green()),
            mix(color.blue(), below.blue())};
}

QStyleOptionSlider scrollBarOption(const QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    return option;
}

} // namespace kelvor::testing
