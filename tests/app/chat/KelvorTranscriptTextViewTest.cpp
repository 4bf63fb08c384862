#include "chat/transcript/KelvorTranscriptTextView.h"

#include "TranscriptSamples.h"
#include "chat/indicator/ChatLiveIndicatorHost.h"
#include "chat/markdown/ChatRichText.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::assistantMessage;
using testing::attachment;
using testing::userMessage;

// The view with caches that answer every request at once (no engine: code
// stays uncoloured and formulas stay TeX), laid out 720 wide.
class TranscriptViewTest : public ::testing::Test {
protected:
    TranscriptViewTest() : richText_(nullptr), view_(&richText_) { view_.resize(720, 600); }

    // The regions of the storage add up to its length.
    void expectRegionsAddUp() const {
        const qsizetype draft = view_.storageLength() - view_.committedLength();
        EXPECT_GE(draft, view_.draftSeparatorLength() + view_.draftChipsLength() +
                             view_.draftSegmentsLength() + view_.draftSpacerLength());
    }

    QString tailText() const {
        const qsizetype from = view_.committedLength() + view_.draftSeparatorLength() +
                               view_.draftChipsLength() + view_.draftSegmentsLength();
        return view_.storageText(from, view_.storageLength() - from - view_.draftSpacerLength());
    }

    QString chipsText() const {
        return view_.storageText(view_.committedLength() + view_.draftSeparatorLength(),
                                 view_.draftChipsLength());
    }

    QString segmentsText() const {
        return view_.storageText(view_.committedLength() + view_.draftSeparatorLength() +
                                     view_.draftChipsLength(),
                                 view_.draftSegmentsLength());
    }

    ChatRichText richText_;
    KelvorTranscriptTextView view_;
};

TEST_F(TranscriptViewTest, AnEmptyListRendersNothing) {
    view_.setCachedMessages({});
    view_.rerenderIfNeeded(600);
    EXPECT_EQ(view_.storageLength(), 0);
    EXPECT_TRUE(view_.spans().empty());
    EXPECT_TRUE(view_.attachmentHits().empty());
    EXPECT_EQ(view_.committedLength(), 0);
}

TEST_F(TranscriptViewTest, RendersAgainOnlyWhenIdsChangeOrTheWidthMovesMoreThanHalfAPoint) {
    view_.setCachedMessages({userMessage("u1", "Hello"), assistantMessage("a1", "Hi **there**.")});
    view_.rerenderIfNeeded(600);
    const int first = view_.fullRenderCount();
    struct Case {
        const char* what;
        std::vector<ChatMessage> messages;
        qreal width;
        bool renders;
    };
    const Case cases[] = {
        {"same ids, width +0.5",
         {userMessage("u1", "Hello"), assistantMessage("a1", "Hi **there**.")},
         600.5,
         false},
        {"same ids, width -0.5",
         {userMessage("u1", "Hello"), assistantMessage("a1", "Hi **there**.")},
         599.5,
         false},
        {"changed text, same ids",
         {userMessage("u1", "Changed"), assistantMessage("a1", "Other")},
         600,
         false},
        {"same ids, width +0.6",
         {userMessage("u1", "Hello"), assistantMessage("a1", "Hi **there**.")},
         600.6,
         true},
        {"reordered ids", {assistantMessage("a1", "Hi **there**."), userMessage("u1", "Hello")}, 600.6, true},
        {"one more id",
         {assistantMessage("a1", "x"), userMessage("u1", "y"), userMessage("u2", "z")},
         600.6,
         true},
    };
    int expected = first;
    for (const Case& c : cases) {
        view_.setCachedMessages(c.messages);
        view_.rerenderIfNeeded(c.width);
        expected += c.renders ? 1 : 0;
        EXPECT_EQ(view_.fullRenderCount(), expected) << c.what;
    }
    // A message whose text changed under the same id keeps its first rendering.
    view_.setCachedMessages({userMessage("u1", "Hello"), assistantMessage("a1", "Hi **there**.")});
    view_.rerenderIfNeeded(600.6);
    view_.setCachedMessages({userMessage("u1", "Hello again"), assistantMessage("a1", "Hi **there**.")});
    view_.rerenderIfNeeded(600.6);
    EXPECT_FALSE(view_.storageText(0, view_.storageLength()).contains(QStringLiteral("again")));
}

TEST_F(TranscriptViewTest, SpansAndChipRangesExcludeTheirSeparators) {
    view_.setCachedMessages({
        userMessage("u1", "Two files for you",
                    {attachment("f1", "chart.png", 18'400), attachment("f2", "notes.txt", 0)}),
        assistantMessage("a1", "Thanks, **read** them.", {{"web_search", "Searched the web", "3 results"}}),
        userMessage("u2", "", {attachment("f3", "scan.pdf", 1'250'000)}),
        userMessage("u3", ""),
    });
    view_.rerenderIfNeeded(600);
    const auto& spans = view_.spans();
    ASSERT_EQ(spans.size(), 4U);
    // The first body follows the leading 15-point spacer line; every later
    // one follows its one-line separator.
    EXPECT_EQ(spans[0].location, 1);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].location, spans[i - 1].location + spans[i - 1].length + 1) << i;
        EXPECT_EQ(view_.storageText(spans[i].location - 1, 1), QStringLiteral("\n"));
    }
    EXPECT_EQ(spans[1].role, ChatMessage::Role::assistant);
    EXPECT_TRUE(
        view_.storageText(spans[1].location, spans[1].length).contains(QStringLiteral("Searched the web")));
    // A user message with neither text nor attachments has an empty body.
    EXPECT_EQ(spans[3].length, 0);

    const auto& hits = view_.attachmentHits();
    ASSERT_EQ(hits.size(), 3U);
    EXPECT_EQ(hits[0].location, spans[0].location);
    // One separator line stands between the two chips of a message, outside both.
    EXPECT_EQ(hits[1].location, hits[0].location + hits[0].length + 1);
    for (const AttachmentHit& hit : hits) {
        const QString chip = view_.storageText(hit.location, hit.length);
        EXPECT_EQ(chip.front(), QChar(0xFFFC)) << hit.attachment.id; // the picture
        EXPECT_TRUE(chip.endsWith(QLatin1Char('\n')));
    }
    EXPECT_TRUE(view_.storageText(hits[1].location, hits[1].length).contains(QStringLiteral("notes.txt\n")));
    // Chips, then a 27-point spacer line, then the bubble.
    const QString first = view_.storageText(spans[0].location, spans[0].length);
    EXPECT_TRUE(first.endsWith(QStringLiteral("\nTwo files for you\n")));
    // Chips without text end with one line in the body font.
    const QString third = view_.storageText(spans[2].location, spans[2].length);
    EXPECT_TRUE(third.endsWith(QStringLiteral("\n\n")));
    EXPECT_EQ(hits[2].location + hits[2].length + 1, spans[2].location + spans[2].length);
}

TEST_F(TranscriptViewTest, ADraftFollowsTheCommittedTextAndIsRebuiltAfterAFullRender) {
    // Without committed text there is no separator.
    view_.setDraftSegments({{"s1", "First paragraph.\n"}});
    view_.setDraftTail("Still stream");
    view_.applyDraft(true);
    EXPECT_EQ(view_.draftSeparatorLength(), 0);
    EXPECT_EQ(tailText(), QStringLiteral("Still stream"));
    expectRegionsAddUp();

    view_.setCachedMessages({userMessage("u1", "Question")});
    view_.rerenderIfNeeded(600);
    const qsizetype committed = view_.committedLength();
    EXPECT_GT(committed, 0);
    EXPECT_EQ(view_.draftSeparatorLength(), 1);
    EXPECT_TRUE(segmentsText().contains(QStringLiteral("First paragraph.")));
    EXPECT_EQ(tailText(), QStringLiteral("Still stream"));
    EXPECT_EQ(view_.storageLength(), committed + 1 + view_.draftSegmentsLength() + tailText().size());

    // The tail is replaced in place; the committed text stays.
    const QString committedText = view_.storageText(0, committed);
    view_.setDraftTail("Still streaming, longer now");
    view_.applyDraft(false);
    EXPECT_EQ(tailText(), QStringLiteral("Still streaming, longer now"));
    EXPECT_EQ(view_.storageText(0, committed), committedText);

    view_.clearDraft();
    EXPECT_EQ(view_.storageLength(), committed);
    EXPECT_EQ(view_.storageText(0, committed), committedText);
}

TEST_F(TranscriptViewTest, ASegmentIsRenderedOnceEvenWhenItsTextChangesLater) {
    view_.setCachedMessages({userMessage("u1", "Question")});
    view_.rerenderIfNeeded(600);
    view_.setDraftSegments({{"s1", "The **first** paragraph.\n"}});
    view_.applyDraft(false);
    EXPECT_EQ(view_.segmentRenderCount(), 1);
    view_.setDraftSegments({{"s1", "Something else entirely.\n"}, {"s2", "A second one.\n"}});
    view_.applyDraft(false);
    EXPECT_EQ(view_.segmentRenderCount(), 2);
    const QString segments = segmentsText();
    EXPECT_TRUE(segments.contains(QStringLiteral("The first paragraph.")));
    EXPECT_FALSE(segments.contains(QStringLiteral("Something else")));
    EXPECT_TRUE(segments.indexOf(QStringLiteral("first")) < segments.indexOf(QStringLiteral("second")));
    // Rebuilding the chips writes the segments again from their first rendering.
    view_.setDraftToolSteps({{"web_search", "Searched the web", std::nullopt}});
    view_.applyDraft(true);
    EXPECT_EQ(view_.segmentRenderCount(), 2);
    EXPECT_TRUE(segmentsText().contains(QStringLiteral("The first paragraph.")));
}

TEST_F(TranscriptViewTest, ApplyingTheDraftWithoutRefreshingStepsKeepsTheChips) {
    view_.setCachedMessages({userMessage("u1", "Question")});
    view_.rerenderIfNeeded(600);
    view_.setDraftToolSteps({{"search_events", "Searched your activity", "2 results"}});
    view_.setDraftIndicator(StreamingActivityPhase::thinking());
    view_.applyDraft(true);
    const QString chips = chipsText();
    EXPECT_TRUE(chips.contains(QStringLiteral("Searched your activity")));

    view_.setDraftToolSteps({{"search_events", "Searched your activity", "2 results"},
                             {"web_search", "Searched the web", std::nullopt}});
    view_.setDraftTail("Answer");
    view_.applyDraft(false);
    EXPECT_EQ(chipsText(), chips);
    EXPECT_EQ(tailText(), QStringLiteral("Answer"));

    view_.applyDraft(true);
    EXPECT_TRUE(chipsText().contains(QStringLiteral("Searched the web")));
    expectRegionsAddUp();
}

TEST_F(TranscriptViewTest, AnAbsentIndicatorDropsTheSpacerAndHidesTheIndicator) {
    view_.show();
    view_.setCachedMessages({userMessage("u1", "Question")});
    view_.rerenderIfNeeded();
    // An indicator before any streamed text reserves its line and floats over it.
    view_.setDraftIndicator(StreamingActivityPhase::thinking());
    view_.applyDraft(true);
    ASSERT_NE(view_.indicatorHost(), nullptr);
    EXPECT_EQ(view_.draftSpacerLength(), 1);
    EXPECT_TRUE(view_.indicatorHost()->isVisible());
    EXPECT_GE(view_.indicatorHostHeight(), 18);
    EXPECT_EQ(view_.indicatorHost()->width(), static_cast<int>(view_.containerWidth()));
    const QTextBlock spacer = view_.document()->lastBlock();
    const QRectF line = view_.document()->documentLayout()->blockBoundingRect(spacer);
    // The spacer line reserves the indicator's height and 6 above it, at the end of the text.
    const qreal documentHeight = view_.document()->documentLayout()->documentSize().height();
    EXPECT_NEAR(documentHeight - 14 - line.top(), view_.indicatorHostHeight() + 6, 1.5);
    EXPECT_NEAR(view_.indicatorHost()->y(), line.top() + 6 - view_.verticalScrollBar()->value(), 1);

    // Under a tail that has not ended its line the spacer is a line of its own.
    view_.setDraftTail("Half a sen");
    view_.applyDraft(false);
    EXPECT_EQ(tailText(), QStringLiteral("Half a sen"));
    EXPECT_EQ(view_.storageText(view_.storageLength() - view_.draftSpacerLength(), view_.draftSpacerLength()),
              QStringLiteral("\n\n"));

    view_.setDraftIndicator(std::nullopt);
    view_.applyDraft(true);
    EXPECT_EQ(view_.draftSpacerLength(), 0);
    EXPECT_FALSE(view_.indicatorHost()->isVisible());
    EXPECT_EQ(tailText(), QStringLiteral("Half a sen"));
    EXPECT_EQ(view_.storageText(view_.storageLength() - 3, 3), QStringLiteral("sen"));
}

TEST_F(TranscriptViewTest, AUserBubbleFrameStaysInsideTheColumn) {
    view_.show();
    view_.setCachedMessages({userMessage("u1", "Question")});
    view_.rerenderIfNeeded();
    const auto frame = view_.messageFooterFrame(view_.spans().front());
    ASSERT_TRUE(frame.has_value());
    // A user bubble's frame is its text grown by the bubble's padding, right-aligned in the column.
    EXPECT_LE(frame->right(), view_.horizontalInset() + view_.containerWidth() - 8 + 0.5);
    EXPECT_GT(frame->width(), 28);
}

} // namespace
} // namespace kelvor::app
