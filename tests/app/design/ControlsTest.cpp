#include "design/Containers.h"
#include "design/ElidedLabel.h"
#include "design/FieldChrome.h"
#include "design/Palette.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::composite;
using kelvor::testing::near;
using kelvor::testing::paintedImage;
using kelvor::testing::showActive;
using kelvor::testing::whitePage;

TEST(PrimaryButton, RegularFillsItsContainerAndCompactHugsItsLabel) {
    auto host = whitePage({400, 140});
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(20, 20, 20, 20);
    auto* regular = new KelvorPrimaryButton(QStringLiteral("Continue"), {false, false});
    auto* compact = new KelvorPrimaryButton(QStringLiteral("Retry"), {false, true});
    column->addWidget(regular);
    column->addWidget(compact, 0, Qt::AlignLeft);
    column->addStretch(1);
    showActive(*host);

    EXPECT_EQ(regular->width(), 360);
    const int label = QFontMetrics(compact->font()).horizontalAdvance(QStringLiteral("Retry"));
    EXPECT_EQ(compact->width(), label + 2 * 14);
    EXPECT_EQ(compact->height(), QFontMetrics(compact->font()).height() + 2 * 7);
    EXPECT_EQ(regular->height(), QFontMetrics(regular->font()).height() + 2 * 12);
    EXPECT_EQ(regular->font().pixelSize(), 14);
    EXPECT_EQ(compact->font().pixelSize(), 12);

    // The gradient runs from navy at the leading edge to blue at the trailing one.
    const QImage image = paintedImage(*regular);
    const int middle = image.height() / 2;
    EXPECT_TRUE(near(image.pixelColor(0, middle), kelvorNavy(), 4))
        << image.pixelColor(0, middle).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, middle), kelvorBlue(), 4))
        << image.pixelColor(image.width() - 1, middle).name().toStdString();
}

TEST(PrimaryButton, PressDimsAndShrinksItUnlessDisabledKeepsItAtHalf) {
    struct Case {
        const char* name;
        bool isDisabled;
        qreal restingOpacity;
        qreal pressedOpacity;
    };
    const Case cases[] = {
        {"enabled", false, 1.0, 0.85},
        {"disabled", true, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = whitePage({300, 80});
        auto* button = new KelvorPrimaryButton(QStringLiteral("Save"), {c.isDisabled, false}, host.get());
        button->setGeometry(20, 20, 260, 44);
        int clicks = 0;
        QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
        showActive(*host);
        EXPECT_DOUBLE_EQ(button->currentOpacity(), c.restingOpacity);
        EXPECT_DOUBLE_EQ(button->currentScale(), 1.0);

        QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(kelvor::testing::eventually([&] { return button->currentScale() == 0.98; }));
        EXPECT_DOUBLE_EQ(button->currentOpacity(), c.pressedOpacity);
        kelvor::testing::saveScreenshot(*host, QStringLiteral("primary-button-pressed-%1").arg(c.name));

        QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
        ASSERT_TRUE(kelvor::testing::eventually([&] { return button->currentScale() == 1.0; }));
        EXPECT_DOUBLE_EQ(button->currentOpacity(), c.restingOpacity);
        EXPECT_EQ(clicks, 1) << "the style only draws: blocking the action is the caller's";
    }
}

TEST(PrimaryButton, ADisabledWidgetLooksDisabledAndIgnoresClicks) {
    auto host = whitePage({300, 80});
    auto* button = new KelvorPrimaryButton(QStringLiteral("Save"), {true, false}, host.get());
    button->setGeometry(20, 20, 260, 44);
    button->setEnabled(false);
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    showActive(*host);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicks, 0);
    EXPECT_DOUBLE_EQ(button->currentOpacity(), 0.5);
}

TEST(PrimaryButton, AssistiveTechnologyReadsTheTitleAsWritten) {
    auto host = whitePage({300, 80});
    auto* button = new KelvorPrimaryButton(QStringLiteral("Agree & Continue"), {}, host.get());
    button->setGeometry(10, 10, 280, 44);
    showActive(*host);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Agree & Continue"));
    EXPECT_EQ(accessible->role(), QAccessible::Button);
}

TEST(ElidedLabel, ANameTooLongForItsWidthEndsInAnEllipsisAndShowsWholeOnHover) {
    const QString name = QStringLiteral("the-very-long-and-winding-name-of-a-regional-newsroom.example.org");
    auto host = whitePage({360, 60});
    auto* label = new ElidedLabel(name, host.get());
    const int whole = QFontMetrics(label->font()).horizontalAdvance(name);
    EXPECT_EQ(label->sizeHint().width(), whole);
    EXPECT_LT(label->minimumSizeHint().width(), 20) << "it gives way to its neighbours";
    showActive(*host);
    // Whether it fits, what is drawn, and what hovering shows.
    const auto hoverTip = [&] {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
        QCoreApplication::sendEvent(label, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    label->setGeometry(10, 10, whole + 4, label->sizeHint().height());
    EXPECT_FALSE(label->isElided());
    EXPECT_EQ(label->shownText(), name);
    EXPECT_EQ(hoverTip(), QString());

    label->setGeometry(10, 10, 200, label->sizeHint().height());
    EXPECT_TRUE(label->isElided());
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
    EXPECT_TRUE(name.startsWith(label->shownText().chopped(1)));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->shownText()), 200);
    EXPECT_EQ(hoverTip(), name);
    // Assistive technology reads the whole name whatever is drawn.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), name);
    QToolTip::hideText();
}

TEST(FieldChrome, AClickFocusesTheFieldAndItsRingTurnsBlue) {
    auto host = whitePage({360, 150});
    auto* column = new QVBoxLayout(host.get());
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    second->setPlaceholderText(QStringLiteral("Search"));
    const KelvorFieldChrome& firstChrome = KelvorFieldChrome::apply(*first);
    const KelvorFieldChrome& secondChrome = KelvorFieldChrome::apply(*second);
    column->addWidget(first);
    column->addWidget(second);
    column->addStretch(1);
    showActive(*host);

    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(30, first->height() / 2));
    QTest::keyClicks(first, QStringLiteral("Weekly sync"));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return firstChrome.focusProgress() == 1.0; }));
    EXPECT_TRUE(firstChrome.isFocused());
    EXPECT_FALSE(secondChrome.isFocused());
    EXPECT_EQ(first->text(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(first->font().pixelSize(), 14);
    kelvor::testing::saveScreenshot(*host, QStringLiteral("field-focused-and-not"));

    const auto ringAndFill = [](QLineEdit& field) {
        const QImage image = paintedImage(field);
        const int middle = image.height() / 2;
        return std::pair{image.pixelColor(0, middle), image.pixelColor(image.width() - 4, middle)};
    };
    const auto [focusedRing, focusedFill] = ringAndFill(*first);
    EXPECT_TRUE(near(focusedRing, kelvorBlue(), 2)) << focusedRing.name().toStdString();
    EXPECT_EQ(focusedFill, kelvorMist());
    const auto [restingRing, restingFill] = ringAndFill(*second);
    // A 1-wide navy line at 8 % whose centre sits 0.75 inside: three quarters of it covers the edge pixel.
    EXPECT_TRUE(near(restingRing, composite(kelvorNavy(), 0.08 * 0.75, Qt::white), 3))
        << restingRing.name().toStdString();
    EXPECT_EQ(restingFill, kelvorMist());

    // Focus moves on with a click on the other field: the rings swap.
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(30, second->height() / 2));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return secondChrome.focusProgress() == 1.0; }));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return firstChrome.focusProgress() == 0.0; }));
    EXPECT_TRUE(near(ringAndFill(*second).first, kelvorBlue(), 2));
}

TEST(Spinner, StartsTurningWhenShownInItsSquare) {
    auto host = whitePage({120, 120});
    auto* spinner = new KelvorSpinner(28, 3, {kelvorTeal(), kelvorBlue()}, host.get());
    spinner->move(46, 46);
    EXPECT_FALSE(spinner->isSpinning());
    showActive(*host);
    EXPECT_TRUE(spinner->isSpinning());
    EXPECT_EQ(spinner->QWidget::size(), QSize(28, 28));
    const qreal first = spinner->angle();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return spinner->angle() != first; }));
    kelvor::testing::saveScreenshot(*host, QStringLiteral("spinner"));

    // Before any turn the ring runs clockwise from 3 o'clock round to 12:
    // the quarter between 12 and 3 is the gap.
    auto page = whitePage({28, 28});
    new KelvorSpinner(28, 3, {kelvorTeal(), kelvorBlue()}, page.get());
    const QImage image = paintedImage(*page);
    EXPECT_EQ(image.pixelColor(23, 5), QColor(Qt::white)) << "the gap";
    EXPECT_NE(image.pixelColor(5, 23), QColor(Qt::white)) << "the ring's bottom left";
    EXPECT_NE(image.pixelColor(14, 1), QColor(Qt::white)) << "the ring's end at 12 o'clock";
}

TEST(ContentColumn, LimitsItsContentTo720Centred) {
    struct Case {
        int width;
        int contentX;
        int contentWidth;
    };
    const Case cases[] = {{1000, 140, 720}, {720, 0, 720}, {500, 0, 500}, {721, 0, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto* content = new QLabel(QStringLiteral("content"));
        KelvorContentColumn column(content);
        column.resize(c.width, 200);
        column.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(content->geometry(), QRect(c.contentX, 0, c.contentWidth, 200));
    }
}

TEST(AccentSection, ShowsItsTitleInCapitalsBesideTheAccentBar) {
    struct Case {
        QString title;
        QString shown;
        QColor accent;
    };
    const Case cases[] = {
        {QStringLiteral("Recent activity"), QStringLiteral("RECENT ACTIVITY"), kelvorViolet()},
        {QStringLiteral("ALREADY LOUD"), QStringLiteral("ALREADY LOUD"), kelvorBlue()},
        {QStringLiteral("<b>Notes</b> & more"), QStringLiteral("<B>NOTES</B> & MORE"), kelvorTeal()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        auto host = whitePage({300, 90});
        auto* column = new QVBoxLayout(host.get());
        column->setContentsMargins(16, 16, 16, 16);
        auto* section = new KelvorAccentSection(c.title, c.accent, new QLabel(QStringLiteral("body")));
        column->addWidget(section);
        column->addStretch(1);
        showActive(*host);
        EXPECT_EQ(section->shownTitle(), c.shown);
        const auto* title = section->findChild<QLabel*>();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(section->accentBar()->size(), QSize(3, 16));
        const QImage bar = paintedImage(*section->accentBar());
        EXPECT_EQ(bar.pixelColor(1, 8), c.accent);
        EXPECT_EQ(section->content()->y() - (section->accentBar()->y() + 16), 10)
            << "the content sits 10 below the header row";
    }
}

} // namespace
} // namespace kelvor::app
