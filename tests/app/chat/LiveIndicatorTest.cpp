#include "TranscriptSamples.h"
#include "chat/components/AnimationClock.h"
#include "chat/components/ChatActivityWaveBars.h"
#include "chat/indicator/ChatActiveToolCard.h"
#include "chat/indicator/ChatAmbientStatusRow.h"
#include "chat/indicator/ChatLiveIndicatorHost.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/transcript/KelvorTranscriptTextView.h"
#include "chat/transcript/TranscriptScrollFollower.h"
#include "design/Palette.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::paintedImage;

TEST(ChatActivityWaveBars, LevelsStayBetweenAThirdAndTheFullHeightAndNeighboursLagByAPhase) {
    for (int bar = 0; bar < 4; ++bar) {
        for (double t = 0; t < 3; t += 0.01) {
            const qreal level = ChatActivityWaveBars::level(bar, t);
            ASSERT_GE(level, 0.35 - 1e-12);
            ASSERT_LE(level, 1.0 + 1e-12);
            ASSERT_GE(ChatActivityWaveBars::opacity(level), 0.6725 - 1e-12);
            ASSERT_LE(ChatActivityWaveBars::opacity(level), 0.9 + 1e-12);
        }
    }
    // Bar 1 at time t is where bar 0 is 0.55 / 2.4 s later.
    EXPECT_NEAR(ChatActivityWaveBars::level(1, 10.0), ChatActivityWaveBars::level(0, 10.0 + 0.55 / 2.4),
                1e-12);
    EXPECT_NEAR(ChatActivityWaveBars::level(0, 0), 0.35 + 0.65 * 0.5, 1e-12);
    const struct {
        int bars;
        QSize size;
    } cases[] = {{0, {0, 12}}, {1, {3, 12}}, {3, {15, 12}}, {4, {21, 12}}};
    for (const auto& c : cases) {
        EXPECT_EQ(ChatActivityWaveBars(c.bars, kelvorBlue(), 3, 3, 12).sizeHint(), c.size) << c.bars;
    }
}

TEST(ChatActivityWaveBars, TwoInstancesShowTheSameBarsAtTheSameMoment) {
    AnimationClock::freezeAt(5123.4);
    auto page = kelvor::testing::whitePage({80, 40});
    auto* first = new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, page.get());
    auto* second = new ChatActivityWaveBars(4, kelvorBlue(), 3, 3, 12, page.get());
    first->setGeometry(4, 4, 22, 14);
    second->setGeometry(40, 4, 22, 14);
    kelvor::testing::showAndWait(*page);
    const QImage a = paintedImage(*first);
    const QImage b = paintedImage(*second);
    EXPECT_EQ(a, b);
    // Every bar stands on the row's bottom edge: the row's last line is tinted under each bar.
    const int bottom = 14 - 1 - 1; // centred 12-high row in 14
    for (int bar = 0; bar < 4; ++bar) {
        const QColor pixel = a.pixelColor(2 + bar * 6, bottom);
        EXPECT_LT(pixel.red(), 200) << bar;
    }
    AnimationClock::freezeAt(std::nullopt);
}

TEST(ChatLiveIndicatorHost, EachPhaseShowsItsRowOrCard) {
    ChatLiveIndicatorHost host;
    host.setPhase(StreamingActivityPhase::queued(), 400);
    auto* queued = qobject_cast<ChatAmbientStatusRow*>(host.content());
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(queued->label(), QStringLiteral("Queued"));
    EXPECT_EQ(queued->tint(), kelvorGray());
    EXPECT_FALSE(queued->shimmers());

    host.setPhase(StreamingActivityPhase::thinking(), 400);
    auto* thinking = qobject_cast<ChatAmbientStatusRow*>(host.content());
    ASSERT_NE(thinking, nullptr);
    EXPECT_EQ(thinking->label(), QStringLiteral("Thinking"));
    EXPECT_EQ(thinking->tint(), kelvorBlue());
    EXPECT_TRUE(thinking->shimmers());
    EXPECT_GE(host.fittingHeight(), 14);

    // An unknown tool falls back to the generic symbol; an empty query shows no line.
    host.setPhase(StreamingActivityPhase::runningTool("mystery_tool", "Working", std::string()), 400);
    auto* card = qobject_cast<ChatActiveToolCard*>(host.content());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->queryText().isEmpty());
    const auto badges = card->findChildren<ChatToolIconBadge*>();
    ASSERT_EQ(badges.size(), 1);
    EXPECT_EQ(badges.front()->systemName(), QStringLiteral("sparkle.magnifyingglass"));

    // A width of 0 lays the indicator out 1 wide.
    host.setPhase(StreamingActivityPhase::thinking(), 0);
    EXPECT_EQ(host.indicatorWidth(), 1);
}

TEST(ChatLiveIndicatorHost, ALongQueryStaysOnOneLineWhileALongLabelWraps) {
    auto page = kelvor::testing::whitePage({420, 330});
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    const StreamingActivityPhase phases[] = {
        StreamingActivityPhase::thinking(),
        StreamingActivityPhase::queued(),
        StreamingActivityPhase::runningTool("web_search", "Searching the web",
                                            std::string("reciprocal rank fusion of full-text and vector "
                                                        "rankings in a hybrid search engine")),
        StreamingActivityPhase::runningTool(
            "search_meeting_notes",
            "Searching meeting notes with a label long enough that it has to wrap onto a second line",
            std::nullopt),
    };
    std::vector<ChatLiveIndicatorHost*> hosts;
    for (const auto& phase : phases) {
        auto* host = new ChatLiveIndicatorHost(page.get());
        host->setPhase(phase, 388);
        host->setFixedHeight(host->fittingHeight());
        column->addWidget(host);
        hosts.push_back(host);
    }
    column->addStretch();
    AnimationClock::freezeAt(2000.5);
    kelvor::testing::showAndWait(*page);
    kelvor::testing::saveScreenshot(*page, QStringLiteral("live-indicator-gallery"));
    AnimationClock::freezeAt(std::nullopt);
    auto* withQuery = qobject_cast<ChatActiveToolCard*>(hosts[2]->content());
    ASSERT_NE(withQuery, nullptr);
    EXPECT_TRUE(withQuery->isQueryTruncated());
    EXPECT_EQ(withQuery->labelLineCount(), 1);
    auto* longLabel = qobject_cast<ChatActiveToolCard*>(hosts[3]->content());
    ASSERT_NE(longLabel, nullptr);
    EXPECT_GE(longLabel->labelLineCount(), 2);
    // The wrapped lines are room the card makes, not text it clips: it stands
    // taller than the same card with a one-line label by every extra line.
    ChatLiveIndicatorHost oneLine;
    oneLine.setPhase(
        StreamingActivityPhase::runningTool("search_meeting_notes", "Searching meeting notes", std::nullopt),
        388);
    EXPECT_GE(hosts[3]->fittingHeight() - oneLine.fittingHeight(), (longLabel->labelLineCount() - 1) * 8);
    // The card's panel is mist inside its border.
    const QImage card = paintedImage(*hosts[2]);
    EXPECT_TRUE(kelvor::testing::near(card.pixelColor(card.width() - 60, 6), kelvorMist(), 2));
}

// The follower over a transcript of `count` messages in a 300-high view.
class FollowerTest : public ::testing::Test {
protected:
    FollowerTest() : richText_(nullptr), view_(&richText_), follower_(new TranscriptScrollFollower(view_)) {
        view_.resize(600, 300);
    }

    void fill(int count) {
        std::vector<ChatMessage> messages;
        for (int i = 0; i < count; ++i) {
            messages.push_back(testing::userMessage("u" + std::to_string(i), "Line " + std::to_string(i)));
        }
        view_.setCachedMessages(messages);
        kelvor::testing::showAndWait(view_);
        view_.rerenderIfNeeded();
    }

    ChatRichText richText_;
    KelvorTranscriptTextView view_;
    TranscriptScrollFollower* follower_;
};

TEST_F(FollowerTest, PinnedWithinThirtyTwoOfTheEndWhenALiveScrollEnds) {
    fill(30);
    QScrollBar& bar = *view_.verticalScrollBar();
    ASSERT_GT(bar.maximum(), 100);
    const struct {
        int fromEnd;
        bool pinned;
    } cases[] = {{0, true}, {32, true}, {33, false}, {100, false}};
    for (const auto& c : cases) {
        follower_->willStartLiveScroll();
        bar.setValue(bar.maximum() - c.fromEnd);
        EXPECT_EQ(follower_->pinnedToBottom(), c.pinned) << c.fromEnd; // recomputed while scrolling
        follower_->didEndLiveScroll();
        EXPECT_EQ(follower_->pinnedToBottom(), c.pinned) << c.fromEnd;
    }
    // Programmatic scrolls and growth leave the state alone.
    bar.setValue(bar.maximum());
    EXPECT_FALSE(follower_->pinnedToBottom());
    follower_->followEnd();
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(FollowerTest, AShortTranscriptCountsAsPinnedAndAClickOnTheBarIsALiveScroll) {
    fill(2);
    EXPECT_EQ(view_.verticalScrollBar()->maximum(), 0);
    follower_->willStartLiveScroll();
    follower_->didEndLiveScroll();
    EXPECT_TRUE(follower_->pinnedToBottom());

    fill(40);
    QScrollBar& bar = *view_.verticalScrollBar();
    bar.setValue(bar.maximum());
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_TRUE(follower_->userScrolling());
    QCoreApplication::processEvents();
    EXPECT_FALSE(follower_->userScrolling());
    EXPECT_FALSE(follower_->pinnedToBottom());
    bar.triggerAction(QAbstractSlider::SliderToMaximum);
    QCoreApplication::processEvents();
    EXPECT_TRUE(follower_->pinnedToBottom());
}

TEST_F(FollowerTest, KeysAndTheWheelAreLiveScrolls) {
    fill(40);
    QScrollBar& bar = *view_.verticalScrollBar();
    bar.setValue(bar.maximum());
    const struct {
        const char* what;
        std::function<void()> scroll;
        bool pinned;
    } cases[] = {
        {"page up", [&] { QTest::keyClick(&view_, Qt::Key_PageUp); }, false},
        {"end", [&] { QTest::keyClick(&view_, Qt::Key_End); }, true},
        {"wheel notch up",
         [&] {
             const QPoint at = view_.viewport()->rect().center();
             QWheelEvent wheel(at, view_.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(view_.viewport(), &wheel);
         },
         false},
    };
    for (const auto& c : cases) {
        c.scroll();
        QCoreApplication::processEvents();
        EXPECT_FALSE(follower_->userScrolling()) << c.what;
        EXPECT_EQ(follower_->pinnedToBottom(), c.pinned) << c.what;
    }
}

} // namespace
} // namespace kelvor::app
