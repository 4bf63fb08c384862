#include "design/ScrollBarStyle.h"

#include "design/Palette.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::composite;
using kelvor::testing::near;
using kelvor::testing::paintedImage;
using kelvor::testing::scrollBarOption;
using kelvor::testing::showActive;
using kelvor::testing::whitePage;

// A white page holding one frameless scroll area whose vertical bar is always
// on, over content `contentHeight` tall.
struct ScrollPage {
    std::unique_ptr<QWidget> page = whitePage({240, 200});
    QScrollArea* area = nullptr;
    QWidget* content = nullptr;

    explicit ScrollPage(int contentHeight) {
        auto* column = new QVBoxLayout(page.get());
        column->setContentsMargins(0, 0, 0, 0);
        area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidgetResizable(true);
        area->viewport()->setAutoFillBackground(false);
        content = new QWidget;
        content->setMinimumHeight(contentHeight);
        area->setWidget(content);
        column->addWidget(area);
        showActive(*page);
    }
    QScrollBar& bar() const { return *area->verticalScrollBar(); }
    // The bar's area in page coordinates.
    QRect barRect() const { return QRect(bar().mapTo(page.get(), QPoint(0, 0)), bar().size()); }
};

TEST(ScrollBarStyle, AnEmptyRangeKeepsTheBarsWidthAndPaintsNothing) {
    ScrollPage view(50);
    ASSERT_EQ(view.bar().maximum(), view.bar().minimum());
    // The always-on bar still reserves its thin width beside the content.
    EXPECT_EQ(view.bar().width(), ScrollBarStyle::barExtent);
    EXPECT_TRUE(view.bar().isVisible());
    EXPECT_EQ(view.area->viewport()->width(), view.page->width() - ScrollBarStyle::barExtent);

    const QImage image = paintedImage(*view.page);
    const QRect bar = view.barRect();
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        for (int x = bar.left(); x <= bar.right(); ++x) {
            ASSERT_TRUE(near(image.pixelColor(x, y), Qt::white, 0))
                << x << "," << y << " " << image.pixelColor(x, y).name().toStdString();
        }
    }
    kelvor::testing::saveScreenshot(*view.page, QStringLiteral("scroll-bar-empty"));
}

TEST(ScrollBarStyle, TheBarHasNoArrowButtons) {
    for (const int contentHeight : {50, 1000}) {
        SCOPED_TRACE(contentHeight);
        ScrollPage view(contentHeight);
        const QStyleOptionSlider option = scrollBarOption(view.bar());
        for (const QStyle::SubControl button : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine,
                                                QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast}) {
            EXPECT_TRUE(view.bar()
                            .style()
                            ->subControlRect(QStyle::CC_ScrollBar, &option, button, &view.bar())
                            .isEmpty())
                << button;
        }
        // The ends of the bar are track or handle, never a button.
        for (const QPoint end : {QPoint(4, 1), QPoint(4, view.bar().height() - 2)}) {
            const QStyle::SubControl hit =
                view.bar().style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, end, &view.bar());
            EXPECT_NE(hit, QStyle::SC_ScrollBarAddLine);
            EXPECT_NE(hit, QStyle::SC_ScrollBarSubLine);
        }
    }
}

TEST(ScrollBarStyle, AScrollableRangeShowsARoundedHandleThatDarkensUnderThePointerAndWhileDragged) {
    ScrollPage view(1000);
    ASSERT_GT(view.bar().maximum(), view.bar().minimum());
    const QRect bar = view.barRect();
    const int middle = bar.center().x();
    // The handle is a fifth of the bar (200 of 1000) at the top; the track below is clear.
    const QColor resting = composite(kelvorGray(), 0.45, Qt::white);
    const QColor active = composite(kelvorGray(), 0.8, Qt::white);
    QImage image = paintedImage(*view.page);
    EXPECT_TRUE(near(image.pixelColor(middle, bar.top() + 20), resting, 3))
        << image.pixelColor(middle, bar.top() + 20).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(middle, bar.top() + 120), Qt::white, 0));
    // Rounded: the handle's corner and the bar's outer column stay clear.
    EXPECT_TRUE(near(image.pixelColor(bar.left() + 1, bar.top()), Qt::white, 8));
    EXPECT_TRUE(near(image.pixelColor(bar.left(), bar.top() + 20), Qt::white, 0));
    kelvor::testing::saveScreenshot(*view.page, QStringLiteral("scroll-bar-resting"));

    const QPoint onHandle(ScrollBarStyle::barExtent / 2, 20);
    kelvor::testing::hover(view.bar(), onHandle);
    image = paintedImage(*view.page);
    EXPECT_TRUE(near(image.pixelColor(middle, bar.top() + 20), active, 3))
        << image.pixelColor(middle, bar.top() + 20).name().toStdString();

    QTest::mousePress(&view.bar(), Qt::LeftButton, {}, onHandle);
    QTest::mouseMove(&view.bar(), onHandle + QPoint(0, 40));
    EXPECT_GT(view.bar().value(), 0);
    image = paintedImage(*view.page);
    const int handleMiddle = bar.top() + 20 + 40;
    EXPECT_TRUE(near(image.pixelColor(middle, handleMiddle), active, 3))
        << image.pixelColor(middle, handleMiddle).name().toStdString();
    kelvor::testing::saveScreenshot(*view.page, QStringLiteral("scroll-bar-dragged"));
    QTest::mouseRelease(&view.bar(), Qt::LeftButton, {}, onHandle + QPoint(0, 40));
}

} // namespace
} // namespace kelvor::app
