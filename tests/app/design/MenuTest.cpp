#include "design/Menu.h"

#include "design/CursorHover.h"
#include "design/Palette.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::hover;
using kelvor::testing::paintedImage;
using kelvor::testing::showActive;
using kelvor::testing::whitePage;

std::optional<Qt::CursorShape> overrideCursorShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr ? std::optional(cursor->shape()) : std::nullopt;
}

struct AccountMenuFixture : ::testing::Test {
    void SetUp() override {
        menu = new ProfileAccountMenu([this] { ++settingsCalls; }, [this] { ++signOutCalls; }, host.get());
        menu->move(30, 30);
        menu->adjustSize();
        showActive(*host);
    }
    void TearDown() override { QTest::mouseMove(host->windowHandle(), QPoint(2, 2)); }

    std::unique_ptr<QWidget> host = whitePage({280, 180});
    ProfileAccountMenu* menu = nullptr;
    int settingsCalls = 0;
    int signOutCalls = 0;
};

TEST_F(AccountMenuFixture, IsExactly190WideWithSettingsThenADividerThenSignOut) {
    EXPECT_EQ(menu->width(), 190);
    EXPECT_LT(menu->settingsRow().y(), menu->signOutRow().y());
    EXPECT_EQ(menu->settingsRow().text(), QStringLiteral("Settings"));
    EXPECT_EQ(menu->settingsRow().icon(), QStringLiteral("gearshape"));
    EXPECT_FALSE(menu->settingsRow().isDestructive());
    EXPECT_EQ(menu->signOutRow().text(), QStringLiteral("Sign out"));
    EXPECT_EQ(menu->signOutRow().icon(), QStringLiteral("rectangle.portrait.and.arrow.right"));
    EXPECT_TRUE(menu->signOutRow().isDestructive());
    EXPECT_EQ(menu->settingsRow().font().pixelSize(), 13);
    EXPECT_EQ(menu->settingsRow().y(), 6) << "the panel pads its rows 6 from the top";
    // Between the rows: a 1-high divider with 4 above and below.
    EXPECT_EQ(menu->signOutRow().y() - (menu->settingsRow().y() + menu->settingsRow().height()), 9);
}

TEST_F(AccountMenuFixture, HoverHighlightsTheRowAndShowsThePointingHand) {
    KelvorMenuRow& row = menu->settingsRow();
    EXPECT_FALSE(row.isHovered());
    hover(row, QPoint(row.width() - 20, row.height() / 2));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return row.isHovered(); }));
    EXPECT_EQ(overrideCursorShape(), Qt::PointingHandCursor);
    const QImage image = paintedImage(*host);
    const QPoint origin = row.mapTo(host.get(), QPoint(0, row.height() / 2));
    EXPECT_EQ(image.pixelColor(origin + QPoint(row.width() - 10, 0)), kelvorMist()) << "the highlight";
    EXPECT_EQ(image.pixelColor(origin + QPoint(4, 0)), QColor(Qt::white)) << "6 inside the panel's edge";
    EXPECT_EQ(image.pixelColor(origin + QPoint(7, 0)), kelvorMist());
    kelvor::testing::saveScreenshot(*host, QStringLiteral("account-menu-settings-hovered"));

    hover(menu->signOutRow(), QPoint(20, menu->signOutRow().height() / 2));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return menu->signOutRow().isHovered(); }));
    EXPECT_FALSE(row.isHovered());
    EXPECT_EQ(overrideCursorShape(), Qt::PointingHandCursor) << "one cursor pushed, not two";
    kelvor::testing::saveScreenshot(*host, QStringLiteral("account-menu-sign-out-hovered"));

    QTest::mouseMove(host->windowHandle(), QPoint(250, 170));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !menu->signOutRow().isHovered(); }));
    EXPECT_EQ(overrideCursorShape(), std::nullopt) << "leaving pops the cursor";
}

TEST_F(AccountMenuFixture, ADestructiveRowStaysRedWhileHovered) {
    KelvorMenuRow& row = menu->signOutRow();
    const auto reddest = [&row] {
        const QImage image = paintedImage(row);
        int best = 0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                const QColor pixel = image.pixelColor(x, y);
                best = std::max(best, pixel.red() - pixel.blue());
            }
        }
        return best;
    };
    const int resting = reddest();
    hover(row, QPoint(row.width() / 2, row.height() / 2));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return row.isHovered(); }));
    EXPECT_GT(resting, 120) << "icon and title are red";
    EXPECT_GT(reddest(), 120) << "and stay red when hovered";
}

TEST_F(AccountMenuFixture, AClickAnywhereOnARowRunsItsAction) {
    struct Case {
        const char* name;
        KelvorMenuRow& row;
        QPoint at;
        int settings;
        int signOut;
    };
    const int y = menu->settingsRow().height() / 2;
    const Case cases[] = {
        {"settings title", menu->settingsRow(), QPoint(50, y), 1, 0},
        {"empty space right of the title", menu->settingsRow(), QPoint(menu->width() - 12, y), 2, 0},
        {"sign out", menu->signOutRow(), QPoint(menu->width() - 12, y), 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(&c.row, Qt::LeftButton, {}, c.at);
        EXPECT_EQ(settingsCalls, c.settings);
        EXPECT_EQ(signOutCalls, c.signOut);
    }
}

TEST(MenuRow, CompactRowsUseSmallerTypeInA158Panel) {
    auto host = whitePage({240, 170});
    auto* panel = new KelvorMenuPanel(158, host.get());
    auto* rename =
        new KelvorMenuRow(QStringLiteral("Rename"), QStringLiteral("pencil"), false, true, {}, panel);
    auto* regular =
        new KelvorMenuRow(QStringLiteral("Rename"), QStringLiteral("pencil"), false, false, {}, panel);
    panel->column().addWidget(rename);
    panel->column().addWidget(new KelvorMenuDivider(3, panel));
    panel->column().addWidget(
        new KelvorMenuRow(QStringLiteral("Delete"), QStringLiteral("trash"), true, true, {}, panel));
    panel->move(30, 20);
    panel->adjustSize();
    regular->hide();
    showActive(*host);
    EXPECT_EQ(panel->width(), 158);
    EXPECT_EQ(rename->font().pixelSize(), 12);
    EXPECT_EQ(regular->font().pixelSize(), 13);
    EXPECT_LT(rename->sizeHint().height(), regular->sizeHint().height());
    kelvor::testing::saveScreenshot(*host, QStringLiteral("chat-options-menu"));
}

TEST(CursorHover, AHoveredWidgetThatHidesOrGoesAwayPopsItsCursor) {
    auto host = whitePage({200, 100});
    auto* target = new QWidget(host.get());
    target->setGeometry(20, 20, 100, 40);
    pointingHandCursorHover(*target);
    showActive(*host);

    hover(*target, QPoint(50, 20));
    ASSERT_TRUE(kelvor::testing::eventually([] { return QGuiApplication::overrideCursor() != nullptr; }));
    target->hide();
    EXPECT_EQ(overrideCursorShape(), std::nullopt) << "hiding pops";

    target->show();
    hover(*target, QPoint(51, 21));
    ASSERT_TRUE(kelvor::testing::eventually([] { return QGuiApplication::overrideCursor() != nullptr; }));
    delete target;
    EXPECT_EQ(overrideCursorShape(), std::nullopt) << "destruction pops";
    QTest::mouseMove(host->windowHandle(), QPoint(2, 2));
}

} // namespace
} // namespace kelvor::app
