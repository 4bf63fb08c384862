#include "meetings/workspace/MeetingLiveSummaryView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::AttributedText;
using app::KelvorMarkdownTextView;

// A renderer that records every piece it is asked for and writes it plainly.
struct CountingRenderer {
    std::vector<std::string> pieces;
    KelvorMarkdownTextView::Renderer renderer() {
        return [this](const QString& markdown) {
            pieces.push_back(markdown.toStdString());
            app::TextAttributes attributes;
            attributes.font = app::TextFont{13};
            return AttributedText(markdown + QLatin1Char('\n'), attributes);
        };
    }
};

std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(LiveSummaryText, TheSameTextTwiceRendersNothing) {
    CountingRenderer counting;
    KelvorMarkdownTextView view(counting.renderer());
    view.applyMarkdown("First paragraph");
    EXPECT_EQ(counting.pieces, std::vector<std::string>{"First paragraph"});
    view.applyMarkdown("First paragraph");
    EXPECT_EQ(counting.pieces.size(), 1u) << "not even the tail is rendered again";
}

TEST(LiveSummaryText, AThousandCharactersSealTwoCutsAndKeepATail) {
    CountingRenderer counting;
    KelvorMarkdownTextView view(counting.renderer());
    view.applyMarkdown(repeated('a', 1000));
    ASSERT_EQ(counting.pieces.size(), 3u);
    EXPECT_EQ(counting.pieces[0].size(), 480u);
    EXPECT_EQ(counting.pieces[1].size(), 480u);
    EXPECT_EQ(counting.pieces[2].size(), 40u) << "the tail";
    EXPECT_EQ(view.tailBuffer().size(), 40u);
    EXPECT_GT(view.sealedLength(), 0);
    // Growing the tail renders the tail only; the sealed pieces stay.
    counting.pieces.clear();
    view.applyMarkdown(repeated('a', 1010));
    EXPECT_EQ(counting.pieces, std::vector<std::string>{repeated('a', 50)});
    EXPECT_EQ(view.toPlainText().count(QLatin1Char('a')), 1010);
}

TEST(LiveSummaryText, ACompletedParagraphIsSealedOnceBeforeTheTail) {
    CountingRenderer counting;
    KelvorMarkdownTextView view(counting.renderer());
    view.applyMarkdown("One");
    view.applyMarkdown("One more");
    view.applyMarkdown("One more\n\nTwo");
    EXPECT_EQ(counting.pieces, (std::vector<std::string>{"One", "One more", "One more", "Two"}));
    counting.pieces.clear();
    view.applyMarkdown("One more\n\nTwo and");
    EXPECT_EQ(counting.pieces, std::vector<std::string>{"Two and"});
    EXPECT_EQ(view.toPlainText(), QStringLiteral("One more\nTwo and"));
}

TEST(LiveSummaryText, AnOpenFenceIsNeitherCutNorSealed) {
    CountingRenderer counting;
    KelvorMarkdownTextView view(counting.renderer());
    const std::string code = "```\n" + repeated('x', 300) + "\n\n" + repeated('y', 300) + "\n";
    view.applyMarkdown("Intro\n\n" + code);
    ASSERT_FALSE(counting.pieces.empty());
    EXPECT_EQ(counting.pieces.front(), "Intro");
    EXPECT_EQ(view.tailBuffer(), code) << "the tail grows past 480 while the fence is open";
    counting.pieces.clear();
    view.applyMarkdown("Intro\n\n" + code + "```\n\nAfter");
    ASSERT_EQ(counting.pieces.size(), 2u);
    EXPECT_EQ(counting.pieces[0], code + "```") << "the closed block is sealed whole";
    EXPECT_EQ(counting.pieces[1], "After");
}

TEST(LiveSummaryText, ARewriteStartsOverAndThePlaceholderHoldsItsFirstText) {
    CountingRenderer counting;
    KelvorMarkdownTextView view(counting.renderer());
    view.applyMarkdown("Alpha\n\nBeta");
    counting.pieces.clear();
    view.applyMarkdown("Gamma");
    EXPECT_EQ(counting.pieces, std::vector<std::string>{"Gamma"});
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Gamma"));
    EXPECT_EQ(view.sealedLength(), 0);

    view.showPlaceholder(QStringLiteral("Listening…"));
    view.showPlaceholder(QStringLiteral("Another"));
    EXPECT_TRUE(view.showingPlaceholder());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Listening…"));
    view.applyMarkdown("Gamma");
    EXPECT_FALSE(view.showingPlaceholder());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Gamma"))
        << "the real text replaces the placeholder entirely";
}

TEST(LiveSummaryText, OnlyWebLinksOpenAndNothingIsFetched) {
    KelvorMarkdownTextView view;
    for (const auto& [url, opens] : std::vector<std::pair<const char*, bool>>{{"https://example.com/a", true},
                                                                              {"http://example.com", true},
                                                                              {"file:///etc/passwd", false},
                                                                              {"javascript:alert(1)", false},
                                                                              {"mailto:a@b.c", false},
                                                                              {"kelvor://open", false}}) {
        EXPECT_EQ(KelvorMarkdownTextView::isOpenableLink(QUrl(QString::fromLatin1(url))), opens) << url;
    }
    std::vector<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    emit view.anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    emit view.anchorClicked(QUrl(QStringLiteral("https://example.com")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].host(), QStringLiteral("example.com"));
}

struct PinnedFixture : ::testing::Test {
    CountingRenderer counting;
    std::unique_ptr<QWidget> window = whitePage({520, 300});
    app::MeetingLiveSummaryView* view = new app::MeetingLiveSummaryView(counting.renderer(), window.get());
    std::string text;

    PinnedFixture() {
        view->setGeometry(0, 0, 520, 300);
        view->setPlaceholder(QStringLiteral("Listening…"));
        showActive(*window);
    }
    void grow(int paragraphs) {
        for (int i = 0; i < paragraphs; ++i) {
            text += "Paragraph " + std::to_string(i) + " of the running summary.\n\n";
            view->applyLiveSummary(text);
            QCoreApplication::processEvents();
        }
    }
    QScrollBar& bar() { return *view->textView().verticalScrollBar(); }
};

TEST_F(PinnedFixture, UpdatesFollowTheEndOnlyWhileThereaderIsNear) {
    grow(30);
    ASSERT_GT(bar().maximum(), 0);
    EXPECT_EQ(bar().value(), bar().maximum()) << "pinned: each update scrolls to the end";

    // The reader drags the scroll bar up, more than 40 from the end.
    view->willStartLiveScroll();
    bar().setValue(bar().maximum() - 200);
    view->didEndLiveScroll();
    EXPECT_FALSE(view->pinnedToBottom());
    const int kept = bar().value();
    grow(5);
    EXPECT_EQ(bar().value(), kept) << "updates leave a reader who scrolled away alone";

    // Within 40 of the end again: pinned, and the next update follows.
    view->willStartLiveScroll();
    bar().setValue(bar().maximum() - 40);
    view->didEndLiveScroll();
    EXPECT_TRUE(view->pinnedToBottom());
    grow(1);
    EXPECT_EQ(bar().value(), bar().maximum());

    // During a live scroll nothing scrolls, even when pinned.
    view->willStartLiveScroll();
    bar().setValue(bar().maximum() - 10);
    const int during = bar().value();
    grow(3);
    EXPECT_EQ(bar().value(), during);
    view->didEndLiveScroll();
    saveScreenshot(*window, QStringLiteral("meetings-live-summary-pinned"));
}

TEST_F(PinnedFixture, AWheelTurnIsALiveScrollUntilThePause) {
    grow(30);
    QWheelEvent wheel(QPointF(100, 100), view->textView().viewport()->mapToGlobal(QPointF(100, 100)), {},
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->textView().viewport(), &wheel);
    EXPECT_TRUE(view->userScrolling());
    EXPECT_TRUE(kelvor::testing::eventually([&] { return !view->userScrolling(); }));
    EXPECT_FALSE(view->pinnedToBottom()) << "the wheel moved the reader away from the end";
}

TEST_F(PinnedFixture, ABlankSummaryShowsThePlaceholder) {
    view->applyLiveSummary("   \n ");
    EXPECT_TRUE(view->textView().showingPlaceholder());
    EXPECT_EQ(view->textView().toPlainText(), QStringLiteral("Listening…"));
    EXPECT_TRUE(counting.pieces.empty());
}

} // namespace
} // namespace kelvor::testing

namespace kelvor::testing {
namespace {

TEST(LiveSummaryScreen, AStreamedSummaryInTheChatsMarkdownStyle) {
    std::unique_ptr<QWidget> window = whitePage({720, 420});
    auto* view = new app::MeetingLiveSummaryView({}, window.get());
    view->setGeometry(window->rect());
    view->setPlaceholder(QStringLiteral("Listening… the summary appears here as the meeting progresses."));
    showActive(*window);
    view->applyLiveSummary("");
    saveScreenshot(*window, QStringLiteral("meetings-live-summary-placeholder"));
    const std::string summary = "## Decisions\n\nThe team will **ship the beta on Friday** behind a flag; "
                                "pricing stays as quoted.\n\n"
                                "- Ann writes the rollout note\n- Bob checks the numbers with finance\n\n"
                                "```\nrollout --stage beta --percent 10\n```\n\nOpen question: whether the "
                                "export feature comes first";
    // Streamed in pieces, as the coordinator delivers it.
    for (std::size_t end = 40; end < summary.size(); end += 40) {
        view->applyLiveSummary(summary.substr(0, end));
    }
    view->applyLiveSummary(summary);
    EXPECT_FALSE(view->textView().showingPlaceholder());
    EXPECT_TRUE(view->textView().toPlainText().contains(QStringLiteral("ship the beta on Friday")));
    EXPECT_FALSE(view->textView().toPlainText().contains(QStringLiteral("**")))
        << "rendered, not shown as source";
    saveScreenshot(*window, QStringLiteral("meetings-live-summary"));
}

} // namespace
} // namespace kelvor::testing
