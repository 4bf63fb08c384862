// The chat transcript driven as a person uses it, on a real display: a turn
// streamed through the display model, scrolling away and back, hovering and
// copying, and a file chip's click and menu.
#include "ChatTestSupport.h"
#include "TranscriptSamples.h"
#include "chat/components/AnimationClock.h"
#include "chat/indicator/ChatActiveToolCard.h"
#include "chat/indicator/ChatAmbientStatusRow.h"
#include "chat/indicator/ChatLiveIndicatorHost.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "chat/transcript/MeetingTranscriptScrollView.h"
#include "chat/transcript/TranscriptMessageFooter.h"
#include "support/DocumentFixtures.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvor::app {
namespace {

using namespace std::chrono_literals;
using testing::assistantMessage;
using testing::userMessage;

// The answer streamed in pieces of about `batch` characters.
void stream(StreamingDisplayModel& model, const QString& answer, int batch) {
    const std::string text = answer.toStdString();
    for (std::size_t at = 0; at < text.size(); at += static_cast<std::size_t>(batch)) {
        model.appendAnswerText(text.substr(at, static_cast<std::size_t>(batch)));
    }
}

// The middle of the scroll bar's handle, in the bar's coordinates.
QPoint handleCentre(QScrollBar& bar) {
    const QStyleOptionSlider option = kelvor::testing::scrollBarOption(bar);
    return bar.style()
        ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar)
        .center();
}

// Drags the scroll bar's handle by `dy` pixels as a person does.
void dragHandle(QScrollBar& bar, int dy) {
    const QPoint from = handleCentre(bar);
    QTest::mousePress(&bar, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 5; ++step) {
        QTest::mouseMove(&bar, from + QPoint(0, dy * step / 5));
    }
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, from + QPoint(0, dy));
    QCoreApplication::processEvents();
}

class TranscriptScreens : public ::testing::Test {
protected:
    void SetUp() override {
        AnimationClock::freezeAt(1000.25);
        clock_ = std::make_shared<ManualClock>();
        model_ = std::make_unique<StreamingDisplayModel>(clock_);
    }
    void TearDown() override { AnimationClock::freezeAt(std::nullopt); }

    // Moves the model's clock and lets a due indicator change happen.
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        model_->runDuePhaseTimer();
        QCoreApplication::processEvents();
    }

    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<StreamingDisplayModel> model_;
};

TEST_F(TranscriptScreens, AScriptedTurnStreamsThinkingAToolCardAndTheAnswerThenCommits) {
    ChatRichText& richText = testing::warmRichText();
    ChatConversationScrollView host(&richText);
    host.resize(760, 720);
    kelvor::testing::showAndWait(host);
    KelvorTranscriptTextView& view = host.textView();

    std::vector<ChatMessage> messages = {userMessage("u1", "How does hybrid search rank its results?")};
    host.updateConversation(messages, *model_, true);
    model_->reset();
    model_->turnStarted();
    QCoreApplication::processEvents();
    ASSERT_NE(view.indicatorHost(), nullptr);
    EXPECT_TRUE(view.indicatorHost()->isVisible());
    auto* thinking = qobject_cast<ChatAmbientStatusRow*>(view.indicatorHost()->content());
    ASSERT_NE(thinking, nullptr);
    EXPECT_EQ(thinking->label(), QStringLiteral("Thinking"));
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-1-thinking"));

    // A started tool's card replaces "Thinking" at once.
    model_->toolStarted("web_search", nlohmann::json{{"query", "reciprocal rank fusion hybrid search"}});
    auto* card = qobject_cast<ChatActiveToolCard*>(view.indicatorHost()->content());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->labelText(), QStringLiteral("Searching the web"));
    EXPECT_EQ(card->queryText(), QStringLiteral("\u201Creciprocal rank fusion hybrid search\u201D"));
    // The card floats over the reserved line, under the question.
    const QRect cardArea = view.indicatorHost()->geometry();
    EXPECT_GE(cardArea.height(), 50);
    EXPECT_EQ(cardArea.x(), 22);
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-2-tool-card"));

    // Finished at once, the card still stays 1.5 s; then the step shows.
    model_->toolFinished("web_search", "Found 3 web result(s):\n1. ...");
    EXPECT_NE(qobject_cast<ChatActiveToolCard*>(view.indicatorHost()->content()), nullptr);
    EXPECT_EQ(view.draftChipsLength(), 0);
    advance(1600ms);
    EXPECT_TRUE(view.storageText(view.committedLength(), view.storageLength() - view.committedLength())
                    .contains(QStringLiteral("Searched the web  \u00B7  3 results")));

    // The answer hides the indicator; finished paragraphs stay, the tail grows.
    const QString answer = testing::fortyLineAnswer();
    stream(*model_, answer.left(answer.size() * 2 / 3), 24);
    testing::waitUntilShown(richText, view);
    EXPECT_FALSE(view.indicatorHost()->isVisible());
    EXPECT_GT(view.draftSegmentsLength(), 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-3-streaming"));
    stream(*model_, answer.mid(answer.size() * 2 / 3), 24);

    // Committed: the stored answer with its tool step replaces the draft.
    std::vector<ChatMessage::ToolStep> steps;
    for (const StreamingToolStep& step : model_->completedToolSteps()) {
        steps.push_back({step.toolName, step.label, step.detail});
    }
    messages.push_back(assistantMessage("a1", answer.toStdString(), steps));
    model_->reset();
    host.updateConversation(messages, *model_, false);
    testing::waitUntilShown(richText, view);
    EXPECT_EQ(view.storageLength(), view.committedLength());
    ASSERT_EQ(view.spans().size(), 2U);
    const QString body = view.storageText(view.spans()[1].location, view.spans()[1].length);
    EXPECT_TRUE(body.startsWith(QStringLiteral("\uFFFC  Searched the web  \u00B7  3 results\n")))
        << body.left(60).toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("def fuse(rankings, k=60):")));
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-4-committed"));
}

TEST_F(TranscriptScreens, TextShownWithFallbacksIsRenderedAgainWhenMathArrives) {
    ChatRichText& richText = testing::warmRichText();
    ChatConversationScrollView host(&richText);
    host.resize(700, 400);
    kelvor::testing::showAndWait(host);
    KelvorTranscriptTextView& view = host.textView();
    // Formulas no other test typesets, so the caches miss.
    host.updateConversation(
        {userMessage("u1", "Two formulas?"), assistantMessage("a1", "Committed: $a_{17} + b_{23}$ done.")},
        *model_, true);
    model_->reset();
    model_->appendAnswerText("Streamed: $x^{31} - y^{29}$ here.\n\nTail");
    const int fullRenders = view.fullRenderCount();
    const int segmentRenders = view.segmentRenderCount();
    const auto everything = [&] { return view.storageText(0, view.storageLength()); };
    EXPECT_TRUE(everything().contains(QStringLiteral("a_{17}")));
    EXPECT_TRUE(everything().contains(QStringLiteral("x^{31}")));

    testing::waitUntilShown(richText, view);
    // Answers may arrive in more than one delivery; each renders again, in
    // place, only the blocks that showed a fallback for what arrived.
    EXPECT_EQ(view.fullRenderCount(), fullRenders);
    EXPECT_GE(view.segmentRenderCount(), segmentRenders + 1);
    EXPECT_FALSE(everything().contains(QStringLiteral("a_{17}")));
    EXPECT_FALSE(everything().contains(QStringLiteral("x^{31}")));
    EXPECT_TRUE(everything().endsWith(QStringLiteral("Tail")));
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

TEST_F(TranscriptScreens, AFormulaStreamedAheadIsTypesetWhenItsParagraphFirstShows) {
    ChatRichText& richText = testing::warmRichText();
    ChatConversationScrollView host(&richText);
    host.resize(700, 400);
    kelvor::testing::showAndWait(host);
    KelvorTranscriptTextView& view = host.textView();
    host.updateConversation({userMessage("u1", "A formula?")}, *model_, true);
    model_->reset();
    // The paragraph is still the streaming tail: its formula goes ahead.
    model_->appendAnswerText("Here is $w_{41} + z_{43}$ for you.");
    EXPECT_FALSE(richText.isIdle()) << "sent to the engine before the paragraph is committed";
    testing::waitForAnswers(richText); // the engine answers in time
    const quint64 misses = richText.missCount();
    const int fullRenders = view.fullRenderCount();
    model_->appendAnswerText("\n\nNext");
    const QString shown = view.storageText(0, view.storageLength());
    EXPECT_EQ(richText.missCount(), misses) << "the committed paragraph showed no fallback";
    EXPECT_FALSE(shown.contains(QStringLiteral("w_{41}")));
    EXPECT_EQ(shown.count(QChar::ObjectReplacementCharacter), 1);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Next")));
    EXPECT_EQ(view.fullRenderCount(), fullRenders);
}

TEST_F(TranscriptScreens, DraggingTheScrollBarAwayKeepsTheViewStillAndDraggingBackFollowsAgain) {
    ChatConversationScrollView host(&testing::warmRichText());
    host.resize(700, 420);
    kelvor::testing::showActive(host);
    std::vector<ChatMessage> messages;
    for (int i = 0; i < 6; ++i) {
        messages.push_back(userMessage("u" + std::to_string(i), "Question number " + std::to_string(i)));
        messages.push_back(assistantMessage("a" + std::to_string(i),
                                            "An answer paragraph that takes a few lines of the transcript, "
                                            "so that the whole conversation is taller than the view.\n\n"
                                            "And a second paragraph."));
    }
    messages.push_back(userMessage("u-last", "And now a long answer, please."));
    host.updateConversation(messages, *model_, true);
    model_->reset();
    stream(*model_, QStringLiteral("The answer begins here.\n\nIt goes on "), 8);
    QCoreApplication::processEvents();
    QScrollBar& bar = *host.textView().verticalScrollBar();
    ASSERT_GT(bar.maximum(), 400);
    EXPECT_EQ(bar.value(), bar.maximum());
    EXPECT_TRUE(host.pinnedToBottom());

    dragHandle(bar, -100);
    EXPECT_FALSE(host.follower().userScrolling());
    EXPECT_FALSE(host.pinnedToBottom());
    const int reading = bar.value();
    EXPECT_LT(reading, bar.maximum() - 100);
    stream(*model_,
           QStringLiteral("and on, with more words arriving while the user reads above. ").repeated(6), 16);
    stream(*model_, QStringLiteral("\n\nAnother paragraph.\n\n"), 16);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), reading);
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-5-scrolled-away"));

    // Back to the end: pinned again, and new text is followed.
    dragHandle(bar, 2000);
    EXPECT_TRUE(host.pinnedToBottom());
    stream(*model_, QStringLiteral("Followed again once the user is back at the end. ").repeated(4), 16);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(TranscriptScreens, HoveringOnesOwnMessageShowsItsDateAndCopiesItsText) {
    ChatConversationScrollView host(&testing::warmRichText());
    host.resize(700, 420);
    kelvor::testing::showActive(host);
    const std::vector<ChatMessage> messages = {
        userMessage("u1", "Copy this message, please."),
        assistantMessage("a1", "An answer shows no footer."),
    };
    host.updateConversation(messages, *model_, false);
    QCoreApplication::processEvents();
    KelvorTranscriptTextView& view = host.textView();
    KelvorTranscriptMessageFooter& footer = view.messageFooter();

    // Over the answer: nothing.
    const auto answerFrame = view.messageFooterFrame(view.spans()[1]);
    ASSERT_TRUE(answerFrame.has_value());
    kelvor::testing::hover(*view.viewport(), answerFrame->center().toPoint());
    EXPECT_FALSE(footer.isVisible());

    const auto bubble = view.messageFooterFrame(view.spans()[0]);
    ASSERT_TRUE(bubble.has_value());
    const int scrollY = view.verticalScrollBar()->value();
    kelvor::testing::hover(*view.viewport(), bubble->center().toPoint() - QPoint(0, scrollY));
    ASSERT_TRUE(footer.isVisible());
    EXPECT_EQ(view.hoveredMessageID(), std::optional<std::string>("u1"));
    EXPECT_EQ(footer.dateLabel().text(), KelvorTranscriptTextView::footerDateText(messages[0].timestamp));
    EXPECT_FALSE(footer.dateLabel().text().isEmpty());
    // Under the bubble's right edge, 11 below it.
    EXPECT_NEAR(footer.geometry().right() + 1, bubble->right(), 1);
    EXPECT_NEAR(footer.geometry().top(), bubble->bottom() + 11 - scrollY, 1);

    // Down onto the footer and its button: it stays.
    KelvorTranscriptCopyButton& copy = footer.copyButton();
    kelvor::testing::hover(copy, copy.rect().center());
    ASSERT_TRUE(footer.isVisible());
    EXPECT_TRUE(copy.isHovering());
    QApplication::clipboard()->clear();
    QTest::mouseClick(&copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Copy this message, please."));
    EXPECT_TRUE(copy.showsCopiedState());
    EXPECT_EQ(copy.symbolName(), QStringLiteral("checkmark"));
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-6-hover-copied"));

    // Leaving the view returns the button to its normal look at once.
    kelvor::testing::hover(*view.viewport(),
                           QPoint(view.viewport()->width() / 2, view.viewport()->height() - 4));
    QTest::mouseMove(host.window()->windowHandle(), QPoint(-20, -20));
    QCursor::setPos(host.mapToGlobal(QPoint(-40, -40)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(footer.isVisible());
    EXPECT_FALSE(copy.showsCopiedState());
    EXPECT_EQ(copy.symbolName(), QStringLiteral("square.on.square"));
}

TEST_F(TranscriptScreens, AFileChipOpensOnAClickAndOffersItsMenu) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string png = folder.filePath(QStringLiteral("chart.png")).toStdString();
    kelvor::testing::writeTextPng(png, {"Revenue by week", "up 12%"}, 400, 160);
    ChatConversationScrollView host(&testing::warmRichText());
    host.resize(700, 480);
    kelvor::testing::showActive(host);
    host.updateConversation({userMessage("u1", "What does this chart show?",
                                         {{"png-1", "chart.png", png, std::string("image/png"), 18'400}})},
                            *model_, false);
    QCoreApplication::processEvents();
    KelvorTranscriptTextView& view = host.textView();
    std::vector<std::pair<std::string, std::string>> done;
    const auto record = [&](const char* what) {
        return [&done, what](const ChatMessageAttachment& a) { done.emplace_back(what, a.id); };
    };
    view.setAttachmentActions({record("open"), record("show"), record("save"), record("preview")});

    const QTextCursor name = view.document()->find(QStringLiteral("chart.png"));
    ASSERT_FALSE(name.isNull());
    QTextCursor at(view.document());
    at.setPosition(name.selectionStart() + 2);
    const QPoint onChip = view.cursorRect(at).center();
    ASSERT_TRUE(view.attachmentHit(onChip).has_value());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onChip);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0], std::make_pair(std::string("open"), std::string("png-1")));
    EXPECT_FALSE(view.textCursor().hasSelection());

    // A right click: the platform's context-menu request at the pointer.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, onChip);
    if (view.attachmentMenu() == nullptr) {
        QContextMenuEvent request(QContextMenuEvent::Mouse, onChip, view.viewport()->mapToGlobal(onChip));
        QApplication::sendEvent(view.viewport(), &request);
    }
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, onChip);
    QMenu* menu = view.attachmentMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("Open"), QStringLiteral("Show in Folder"),
                           QStringLiteral("Save As\u2026"), QStringLiteral("-"), QStringLiteral("Preview")}));
    kelvor::testing::saveScreenshot(*menu, QStringLiteral("transcript-7-chip-menu"));
    menu->actions().back()->trigger();
    menu->close();
    ASSERT_EQ(done.size(), 2U);
    EXPECT_EQ(done[1], std::make_pair(std::string("preview"), std::string("png-1")));
}

TEST_F(TranscriptScreens, AMeetingTranscriptShowsSideLabelsAndFollowsOnlyWhenLive) {
    MeetingTranscriptScrollView host;
    host.resize(700, 300);
    kelvor::testing::showActive(host);
    std::vector<ChatMessage> lines;
    std::map<std::string, QString> times;
    for (int i = 0; i < 12; ++i) {
        ChatMessage line = i % 3 == 0
                               ? userMessage("m" + std::to_string(i), "My own line " + std::to_string(i))
                               : assistantMessage("m" + std::to_string(i),
                                                  "Someone else said something at line " + std::to_string(i));
        if (i % 3 != 0) {
            line.speakerLabel = "Speaker " + std::to_string(i % 3);
        }
        times[line.id] = QStringLiteral("10:%1").arg(i, 2, 10, QLatin1Char('0'));
        lines.push_back(line);
    }
    host.updateTranscript(lines, times, false);
    QCoreApplication::processEvents();
    QScrollBar& bar = *host.textView().verticalScrollBar();
    EXPECT_EQ(bar.value(), 0); // not live: never scrolls by itself
    host.updateTranscript(lines, times, true);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar.value(), bar.maximum());

    KelvorTranscriptTextView& view = host.textView();
    const auto& span = view.spans()[view.spans().size() - 2];
    const auto entry = view.messageFooterFrame(span);
    ASSERT_TRUE(entry.has_value());
    kelvor::testing::hover(*view.viewport(), entry->center().toPoint() - QPoint(0, bar.value()));
    ASSERT_TRUE(view.messageFooter().isVisible());
    EXPECT_EQ(view.messageFooter().dateLabel().text(), QStringLiteral("10:10"));
    EXPECT_FALSE(view.messageFooter().copyButtonShown());
    EXPECT_NEAR(view.messageFooter().geometry().left(), entry->right() + 8, 1);
    kelvor::testing::saveScreenshot(host, QStringLiteral("transcript-8-meeting"));
}

} // namespace
} // namespace kelvor::app
