#include "MeetingSamples.h"
#include "chat/components/ChatActivityWaveBars.h"
#include "design/Palette.h"
#include "design/SharedTicker.h"
#include "design/TextStyles.h"
#include "meetings/components/ClockText.h"
#include "meetings/components/FlowLayout.h"
#include "meetings/components/LineLimitedText.h"
#include "meetings/components/PillButton.h"
#include "meetings/components/RecordingDot.h"
#include "meetings/list/MeetingCard.h"
#include "meetings/list/OngoingMeetingCard.h"
#include "meetings/list/ProcessingMeetingCard.h"
#include "meetings/list/RecordMeetingButton.h"
#include "meetings/model/MeetingFormatting.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kelvor::testing {
namespace {

using app::FlowLayout;
using app::MeetingRecordingState;

TEST(FlowLayout, WrapsOnlyPastTheProposedWidth) {
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char* name;
        std::optional<qreal> width;
        std::vector<QSizeF> sizes;
        std::vector<QPointF> offsets;
        qreal reportedWidth;
        qreal height;
    };
    const Case cases[] = {
        {"208: two share a row",
         208.0,
         {{100, 20}, {100, 30}, {100, 20}},
         {{0, 0}, {108, 0}, {0, 38}},
         208,
         58},
        {"250: a wide child overflows alone", 250.0, {{300, 20}}, {{0, 0}}, 250, 20},
        {"250: after the wide child", 250.0, {{300, 20}, {40, 10}}, {{0, 0}, {0, 28}}, 250, 38},
        {"unbounded: one row",
         std::nullopt,
         {{100, 20}, {100, 30}, {100, 20}},
         {{0, 0}, {108, 0}, {216, 0}},
         infinity,
         30},
        {"no children", 120.0, {}, {}, 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlowLayout::Arrangement arranged = FlowLayout::arrange(c.width, c.sizes, 8);
        EXPECT_EQ(arranged.offsets, c.offsets);
        EXPECT_EQ(arranged.width, c.reportedWidth);
        EXPECT_EQ(arranged.height, c.height);
    }
}

TEST(FlowLayout, PlacesWidgetsAtTheirIdealSizes) {
    QWidget host;
    auto* flow = new FlowLayout(8, &host);
    std::vector<QWidget*> chips;
    for (int i = 0; i < 3; ++i) {
        auto* chip = new QWidget(&host);
        chip->setFixedSize(100, i == 1 ? 30 : 20);
        flow->addWidget(chip);
        chips.push_back(chip);
    }
    EXPECT_EQ(flow->heightForWidth(208), 58);
    flow->setGeometry(QRect(10, 5, 208, 58));
    EXPECT_EQ(chips[0]->geometry(), QRect(10, 5, 100, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(118, 5, 100, 30));
    EXPECT_EQ(chips[2]->geometry(), QRect(10, 43, 100, 20));
}

TEST(RecordingDot, OpacityFollowsTheClock) {
    const std::pair<double, double> cases[] = {{0.0, 1.0}, {1.6, 1.0}, {0.8, 0.3},
                                               {3.2, 1.0}, {2.4, 0.3}, {0.4, 0.65}};
    for (const auto& [seconds, opacity] : cases) {
        EXPECT_NEAR(app::RecordingDot::opacityAt(seconds), opacity, 1e-9) << seconds;
    }
}

TEST(ChatActivityWaveBars, HeightsStayWithinTheRow) {
    for (int bar = 0; bar < 4; ++bar) {
        for (double t = 0; t < 3; t += 0.01) {
            const qreal h = app::ChatActivityWaveBars::barHeight(bar, t, 12);
            ASSERT_GE(h, 3.0);
            ASSERT_LE(h, 12.0);
        }
    }
    app::ChatActivityWaveBars bars(4, app::kelvorBlue(), 3, 3, 12);
    EXPECT_EQ(bars.sizeHint(), QSize(21, 12));
}

TEST(PillButton, TakesClicksAnywhereInsideItsCapsule) {
    auto page = whitePage({300, 120});
    auto* pill = new app::PillButton(QStringLiteral("Pause"), app::kelvorMist(), app::kelvorNavy(),
                                     new app::RecordingDot(8), page.get());
    pill->move(40, 40);
    pill->resize(pill->sizeHint());
    showActive(*page);
    QSignalSpy clicks(pill, &QAbstractButton::clicked);
    const int h = pill->height();
    // Padding left of the dot, padding right of the title, the centre: inside.
    for (const QPoint p :
         {QPoint(h / 2, h / 2), QPoint(pill->width() - h / 2, h / 2), pill->rect().center()}) {
        QTest::mouseClick(pill, Qt::LeftButton, {}, p);
    }
    EXPECT_EQ(clicks.count(), 3);
    // The square corners outside the capsule do not click.
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_EQ(pill->title(), QStringLiteral("Pause"));
}

TEST(RecordMeetingButton, EveryStateHasItsLook) {
    struct Case {
        MeetingRecordingState state;
        QString title;
        bool bars;
        bool clickable;
        QColor dot;
    };
    const Case cases[] = {
        {MeetingRecordingState::idle, QStringLiteral("Start meeting"), false, true, app::kelvorBlue()},
        {MeetingRecordingState::starting, QStringLiteral("Starting\u2026"), true, false, app::kelvorBlue()},
        {MeetingRecordingState::recording, QStringLiteral("Stop meeting"), false, true,
         app::kelvorSystemRed()},
        {MeetingRecordingState::stopping, QStringLiteral("Stopping\u2026"), true, false, app::kelvorBlue()},
        {MeetingRecordingState::paused, QStringLiteral("In meeting\u2026"), false, true, app::kelvorBlue()},
    };
    auto page = whitePage({700, 80});
    auto* row = new QHBoxLayout(page.get());
    std::vector<app::RecordMeetingButton*> buttons;
    for (const Case& c : cases) {
        auto* button = new app::RecordMeetingButton(c.state, page.get());
        row->addWidget(button);
        buttons.push_back(button);
    }
    showActive(*page);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        app::RecordMeetingButton& button = *buttons[i];
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(button.text(), c.title);
        EXPECT_EQ(button.showsWaveBars(), c.bars);
        EXPECT_EQ(button.dotColor(), c.dot);
        EXPECT_EQ(button.dotOpacity(), 1.0);
        EXPECT_FALSE(button.isPulsing()) << "no blinking before a change of state";
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_EQ(clicks.count(), c.clickable ? 1 : 0);
    }
    saveScreenshot(*page, QStringLiteral("meetings-record-button-states"));

    app::RecordMeetingButton& idle = *buttons[0];
    idle.setState(MeetingRecordingState::recording);
    EXPECT_TRUE(idle.isPulsing());
    idle.setState(MeetingRecordingState::stopping);
    EXPECT_FALSE(idle.isPulsing());
    EXPECT_EQ(idle.dotOpacity(), 1.0);
}

TEST(RecordMeetingButton, TheDotBlinksDownAndBackUp) {
    using Button = app::RecordMeetingButton;
    const std::pair<double, double> cases[] = {{0.0, 1.0},  {0.4, 0.65}, {0.8, 0.3},
                                               {1.2, 0.65}, {1.6, 1.0},  {2.4, 0.3}};
    for (const auto& [seconds, opacity] : cases) {
        EXPECT_NEAR(Button::blinkOpacityAt(seconds), opacity, 1e-6) << seconds;
    }
    // After 0.3 it rises again, slowly at first: no jump back to 1.
    EXPECT_LT(Button::blinkOpacityAt(0.9), 0.35);
    EXPECT_LT(Button::blinkOpacityAt(1.0), Button::blinkOpacityAt(1.2));
    // Never a jump anywhere in two loops, the wrap from one loop to the next included.
    for (int ms = 1; ms <= 3200; ++ms) {
        const double step =
            std::abs(Button::blinkOpacityAt(ms / 1000.0) - Button::blinkOpacityAt((ms - 1) / 1000.0));
        ASSERT_LT(step, 0.01) << "a jump at " << ms << " ms";
    }

    // On screen: down to 0.3 and up again. How far apart two looks land depends on the machine's
    // load, so the smoothness is the function's, checked above; here each look must be a value
    // the blink takes.
    auto page = whitePage({220, 60});
    auto* button = new Button(MeetingRecordingState::idle, page.get());
    button->move(20, 12);
    button->resize(button->sizeHint());
    showActive(*page);
    button->setState(MeetingRecordingState::recording);
    std::vector<qreal> seen{button->dotOpacity()};
    bool dimmed = false;
    const bool cycled = kelvor::testing::eventually([&] {
        seen.push_back(button->dotOpacity());
        if (!dimmed && seen.back() < 0.33) {
            dimmed = true;
            saveScreenshot(*page, QStringLiteral("meetings-record-button-blink-dim"));
        }
        return dimmed && seen.back() > 0.97;
    });
    ASSERT_TRUE(cycled);
    saveScreenshot(*page, QStringLiteral("meetings-record-button-blink-bright"));
    for (const qreal opacity : seen) {
        EXPECT_GE(opacity, 0.3 - 1e-6);
        EXPECT_LE(opacity, 1.0 + 1e-6);
    }
}

TEST(ClockText, EveryDigitTakesTheWidthOfTheWidest) {
    const QFont font = app::kelvorFont(12, QFont::Medium);
    const auto edges = [&](const char* text) {
        return app::ClockText::characterEdges(QString::fromLatin1(text), font);
    };
    // A clock that counts keeps every character where it was: no jitter, no change of width.
    EXPECT_EQ(edges("1:11"), edges("0:00"));
    EXPECT_EQ(edges("1:11"), edges("8:48"));
    EXPECT_EQ(edges("1:02:33"), edges("9:59:59"));
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const char digit : {'0', '1', '4', '7', '8'}) {
        widest = std::max(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    }
    EXPECT_NEAR(edges("11").back(), 2 * widest, 1e-9);
}

TEST(MeetingCards, OngoingCardStatesClockAndPreview) {
    auto page = whitePage({640, 520});
    auto* stack = new QVBoxLayout(page.get());
    int taps = 0;
    const auto startedAt = std::chrono::system_clock::now() - std::chrono::seconds(65);
    using Content = app::OngoingMeetingCard::Content;
    auto* recording = new app::OngoingMeetingCard(
        Content{"   ", startedAt, MeetingRecordingState::recording, ""}, [&] { ++taps; }, page.get());
    auto* noStart = new app::OngoingMeetingCard(
        Content{"Standup", std::nullopt, MeetingRecordingState::recording, "  \n"}, [&] { ++taps; },
        page.get());
    std::string words;
    for (int i = 0; i < 120; ++i) {
        words += "summary words go on ";
    }
    auto* paused = new app::OngoingMeetingCard(
        Content{"Board call", startedAt, MeetingRecordingState::paused, words}, [&] { ++taps; }, page.get());
    for (QWidget* card :
         {static_cast<QWidget*>(recording), static_cast<QWidget*>(noStart), static_cast<QWidget*>(paused)}) {
        stack->addWidget(card);
    }
    stack->addStretch(1);
    showActive(*page);

    EXPECT_EQ(recording->shownTitle(), QStringLiteral("Untitled meeting"));
    EXPECT_EQ(recording->shownStatus(), QStringLiteral("Recording"));
    // Started 65 s ago; a slow machine may have let a few seconds pass since.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1:0[5-9]$")).match(recording->shownClock()).hasMatch())
        << recording->shownClock().toStdString();
    EXPECT_NE(recording->findChild<app::ClockText*>(), nullptr) << "digits of one width";
    EXPECT_TRUE(recording->showsPulsingDot());
    EXPECT_FALSE(recording->preview().isVisible());

    EXPECT_EQ(noStart->shownStatus(), QStringLiteral("Recording"));
    EXPECT_TRUE(noStart->shownClock().isEmpty());
    EXPECT_FALSE(noStart->preview().isVisible()) << "a blank preview takes no space";

    EXPECT_TRUE(app::SharedTicker::seconds().isRunning()) << "a shown clock runs on the shared second";
    EXPECT_TRUE(app::SharedTicker::frames().isRunning()) << "a shown recording dot pulses";

    EXPECT_EQ(paused->shownStatus(), QStringLiteral("Paused"));
    EXPECT_TRUE(paused->shownClock().isEmpty());
    EXPECT_FALSE(paused->showsPulsingDot());
    EXPECT_EQ(paused->preview().shownLineCount(), 3);
    EXPECT_TRUE(paused->preview().isTruncated());

    // Hover lights the card; a click on the badge or the chevron opens it once.
    hover(*paused, paused->rect().center());
    EXPECT_TRUE(paused->isHovered());
    saveScreenshot(*page, QStringLiteral("meetings-ongoing-cards"));
    QTest::mouseClick(paused, Qt::LeftButton, {}, paused->iconTile().geometry().center());
    QTest::mouseClick(paused, Qt::LeftButton, {}, QPoint(paused->width() - 20, paused->height() / 2));
    EXPECT_EQ(taps, 2);
    hover(*page, QPoint(5, page->height() - 5));
    EXPECT_FALSE(paused->isHovered());
    EXPECT_EQ(app::OngoingMeetingCard::statusText(MeetingRecordingState::starting),
              QStringLiteral("Starting\u2026"));
    EXPECT_EQ(app::OngoingMeetingCard::statusText(MeetingRecordingState::stopping),
              QStringLiteral("Wrapping up\u2026"));
    EXPECT_EQ(app::OngoingMeetingCard::statusText(MeetingRecordingState::idle),
              QStringLiteral("In progress"));

    // Paused, the clock goes and with it the last subscriber of the second ticker.
    recording->setContent(Content{"", startedAt, MeetingRecordingState::paused, ""});
    EXPECT_TRUE(recording->shownClock().isEmpty());
    EXPECT_FALSE(app::SharedTicker::seconds().isRunning());
    page->hide();
    EXPECT_FALSE(app::SharedTicker::frames().isRunning()) << "hidden dots and bars do not wake the display";
}

TEST(MeetingCards, ProcessingAndFinishedCards) {
    auto page = whitePage({640, 420});
    auto* stack = new QVBoxLayout(page.get());
    app::MeetingGroup processingGroup;
    processingGroup.id = "p";
    processingGroup.inFlightPipelines = {inFlight("p", "2026-01-05T15:00:00Z", "stopped", "Design review")};
    processingGroup.summaryPreview = " \n ";
    auto* processing = new app::ProcessingMeetingCard(processingGroup, app::MeetingProcessingStatus::waiting,
                                                      {}, page.get());

    app::MeetingGroup finished = readyMeeting("f", "2026-01-05T15:00:00Z", "Weekly sync", 45, "Zoom");
    auto* bare = new app::MeetingCard(finished, app::MeetingCalendar::system(), {}, page.get());
    finished.segments[0].keyDecisions = {"Ship it"};
    finished.segments[0].actionItems = {{"f-action-0", "Send deck", "", false}};
    auto* counted = new app::MeetingCard(finished, app::MeetingCalendar::system(), {}, page.get());
    for (QWidget* card :
         {static_cast<QWidget*>(processing), static_cast<QWidget*>(bare), static_cast<QWidget*>(counted)}) {
        stack->addWidget(card);
    }
    stack->addStretch(1);
    counted->setSelected(true);
    showActive(*page);

    EXPECT_EQ(processing->shownTitle(), QStringLiteral("Design review"));
    EXPECT_EQ(processing->shownStatus(), QStringLiteral("Processing\u2026"));
    EXPECT_FALSE(processing->preview().isVisible());
    EXPECT_EQ(app::ProcessingMeetingCard::statusText(app::MeetingProcessingStatus::summarizing),
              QStringLiteral("Summarizing\u2026"));
    EXPECT_EQ(app::ProcessingMeetingCard::statusText(app::MeetingProcessingStatus::transcribing),
              QStringLiteral("Transcribing\u2026"));

    EXPECT_EQ(bare->shownDecisions(), QStringLiteral("0 decisions"));
    EXPECT_EQ(bare->shownActions(), QStringLiteral("0 actions"));
    EXPECT_EQ(counted->shownDecisions(), QStringLiteral("1 decisions"));
    EXPECT_EQ(counted->shownActions(), QStringLiteral("1 actions"));
    EXPECT_EQ(bare->shownSubtitle().toStdString(), app::MeetingFormatting::meetingCardSubtitle(finished));

    // A selected card keeps its blue fill when hovered; an unselected one turns mist.
    const QImage before = paintedImage(*counted);
    counted->setRowHovered(true);
    bare->setRowHovered(true);
    const QImage after = paintedImage(*counted);
    EXPECT_EQ(before.pixelColor(counted->width() / 2, 4), after.pixelColor(counted->width() / 2, 4));
    EXPECT_TRUE(near(paintedImage(*bare).pixelColor(bare->width() / 2, 4), app::kelvorMist(), 2));
    saveScreenshot(*page, QStringLiteral("meetings-processing-and-finished-cards"));
}

} // namespace
} // namespace kelvor::testing
