#include "OnboardingFixture.h"
#include "onboarding/OnboardingFlowView.h"
#include "onboarding/tour/FeatureTourScreen.h"
#include "onboarding/tour/MockupWindow.h"
#include "onboarding/tour/TourMockups.h"

#include <QLabel>
#include <QPushButton>
#include <array>

namespace kelvor::testing {
namespace {

using app::FeatureTourScreen;
using app::MockupWindow;

struct Calls {
    int back = 0;
    int advance = 0;
    int skip = 0;
    FeatureTourScreen::Actions actions() {
        return {[this] { ++back; }, [this] { ++advance; }, [this] { ++skip; }};
    }
};

TEST(FeatureTour, ButtonsCallOnlyTheirActionAndAnyOtherClickAdvances) {
    OnboardingFixture f;
    Calls calls;
    const auto texts = *app::OnboardingFlowView::tourContent(app::OnboardingStep::tourChat);
    auto& screen = f.show(new FeatureTourScreen(texts.title, texts.subtitle, texts.points,
                                                new app::ChatTourMockup(), calls.actions()));
    f.click(screen.backButton());
    f.click(screen.skipButton());
    EXPECT_EQ((std::array{calls.back, calls.advance, calls.skip}), (std::array{1, 0, 1}));
    f.click(screen.mockupWindow());
    f.click(screen.titleLabel());
    f.click(screen, {5, 5});
    f.click(screen.pointList());
    EXPECT_EQ((std::array{calls.back, calls.advance, calls.skip}), (std::array{1, 4, 1}));
}

TEST(FeatureTour, NoPointsAndLongTextsKeepTheColumnsAndWrap) {
    OnboardingFixture f;
    Calls calls;
    const QString longText =
        QStringLiteral("A long explanation that goes on and on, well past the width of one line "
                       "of the column, so that it has to wrap onto a second and a third line.");
    auto& empty = f.show(new FeatureTourScreen(QStringLiteral("Nothing to list"), longText, {},
                                               new app::ContextControlTourMockup(), calls.actions()));
    EXPECT_FALSE(empty.pointList().isVisible());
    EXPECT_LE(empty.subtitleLabel().width(), 480);
    EXPECT_GT(empty.subtitleLabel().height(), 2 * QFontMetrics(empty.subtitleLabel().font()).height());
    f.screenshot(QStringLiteral("onboarding-tour-no-points"));

    auto& wrapped = f.show(new FeatureTourScreen(QStringLiteral("Wrapped"), QStringLiteral("Short."),
                                                 {{QStringLiteral("Long"), longText + longText}},
                                                 new app::ChatTourMockup(), calls.actions()));
    // The points keep the mockup's column, and the long one wraps inside it
    // with every line shown.
    const auto left = [&](const QWidget& widget) { return widget.mapTo(&wrapped, QPoint(0, 0)).x(); };
    EXPECT_EQ(left(wrapped.pointList()), left(wrapped.mockupWindow()));
    EXPECT_EQ(wrapped.pointList().width(), wrapped.mockupWindow().width());
    const QLabel* point = nullptr;
    for (const QLabel* label : wrapped.pointList().findChildren<QLabel*>()) {
        if (label->text() == longText + longText) {
            point = label;
        }
    }
    ASSERT_NE(point, nullptr);
    const QRect inList(point->mapTo(&wrapped.pointList(), QPoint(0, 0)), point->size());
    EXPECT_TRUE(wrapped.pointList().rect().contains(inList));
    EXPECT_GE(point->height(), 3 * QFontMetrics(point->font()).lineSpacing());
    EXPECT_GE(point->height(), point->heightForWidth(point->width()));
    f.screenshot(QStringLiteral("onboarding-tour-long-point"));
}

TEST(FeatureTour, TheWorkspaceTabsCycleFromSummaryEveryTwoPointFourSeconds) {
    OnboardingFixture f;
    auto& mockup = f.show(new app::MeetingWorkspaceTourMockup(f.timers), {560, 264});
    EXPECT_EQ(mockup.selectedTab(), QStringLiteral("Summary"));
    f.screenshot(QStringLiteral("onboarding-mockup-workspace-summary"));
    QStringList seen{mockup.selectedTab()};
    for (int tick = 0; tick < 3; ++tick) {
        f.advance(std::chrono::milliseconds(2399));
        QCoreApplication::processEvents();
        EXPECT_EQ(mockup.selectedTab(), seen.back());
        f.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(eventually([&] { return mockup.selectedTab() != seen.back(); }));
        seen.push_back(mockup.selectedTab());
        ASSERT_TRUE(eventually([&] { return !mockup.isSwitching(); }));
        f.screenshot(QStringLiteral("onboarding-mockup-workspace-") + mockup.selectedTab().toLower() +
                     QStringLiteral("-") + QString::number(tick + 1));
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Summary"), QStringLiteral("Transcript"),
                                 QStringLiteral("Notes"), QStringLiteral("Summary")}));
    // A new mockup starts on Summary again.
    auto& again = f.show(new app::MeetingWorkspaceTourMockup(f.timers), {560, 264});
    EXPECT_EQ(again.tabIndex(), 1);
}

TEST(FeatureTour, TheMeetingsListShowsTheRowsItIsGiven) {
    OnboardingFixture f;
    const auto rows = app::MeetingsListTourMockup::tourRows();
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1].title, QStringLiteral("1:1 with Maya"));
    EXPECT_EQ(rows[0].meta, QStringLiteral("Today \u00B7 32 min"));
    auto& list = f.show(new app::MeetingsListTourMockup(rows), {560, 264});
    const auto titles = [&](QWidget& root) {
        QStringList found;
        for (const QLabel* label : root.findChildren<QLabel*>()) {
            found << label->text();
        }
        return found;
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(titles(list).contains(row.title)) << row.title.toStdString();
    }
    auto& headerOnly = f.show(new app::MeetingsListTourMockup({}), {560, 264});
    EXPECT_EQ(titles(headerOnly),
              (QStringList{QStringLiteral("Meetings"), QStringLiteral("Start recording")}));
    f.screenshot(QStringLiteral("onboarding-mockup-meetings-no-rows"));
}

} // namespace
} // namespace kelvor::testing
