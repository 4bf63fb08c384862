#include "chat/text/ChatTextView.h"

#include "ChatTestSupport.h"
#include "chat/text/TextDocumentWriter.h"
#include "chat/transcript/TranscriptPieces.h"
#include "design/Palette.h"
#include "support/DocumentFixtures.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::near;
using kelvor::testing::paintedImage;

// The block holding `needle`, and the needle's document position.
std::pair<QTextBlock, int> locate(QTextDocument& document, const QString& needle) {
    const QTextCursor found = document.find(needle);
    EXPECT_FALSE(found.isNull()) << needle.toStdString();
    return {found.block(), found.selectionStart()};
}

// The viewport point of the middle of the character at `position`.
QPoint pointOf(ChatTextView& view, int position) {
    QTextCursor cursor(view.document());
    cursor.setPosition(position);
    const QRect caret = view.cursorRect(cursor);
    return QPoint(caret.x() + 4, caret.center().y());
}

class ChatTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const std::string png = folder_.filePath(QStringLiteral("chart.png")).toStdString();
        const std::string pdf = folder_.filePath(QStringLiteral("quarterly-report.pdf")).toStdString();
        kelvor::testing::writeTextPng(png, {"Revenue by week", "up 12%"}, 400, 160);
        kelvor::testing::writeTextPdf(pdf, {{"Quarterly report", "Summary of the quarter"}}, 612, 792);
        attachments_ = {{"png-1", "chart.png", png, std::string("image/png"), 18'400},
                        {"pdf-1", "quarterly-report.pdf", pdf, std::string("application/pdf"), 1'250'000}};
    }

    // The transcript of one exchange, built as the transcript view assembles it.
    void show(ChatTextView& view) {
        view.resize(720, 1900);
        kelvor::testing::showAndWait(view);
        const qreal width = view.containerWidth();
        AttributedText text = spacerString(15);
        AttachmentChips chips = attachmentChipsString(attachments_, text.length(), width);
        hits_ = chips.hits;
        text.append(chips.text);
        text.append(spacerString(27));
        text.append(
            userBubbleString(QStringLiteral("Summarise my week, with the fusion formula and code."), width));
        text.append(spacerString(27));
        text.append(testing::renderAnswered(testing::fortyLineAnswer(), testing::warmRichText()));
        view.setAttributedText(text);
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder_;
    std::vector<ChatMessageAttachment> attachments_;
    std::vector<AttachmentHit> hits_;
};

TEST_F(ChatTextViewTest, AnswerAndBubbleLookRightAndRespondToClicks) {
    ChatTextView view;
    show(view);
    QTextDocument& document = *view.document();
    const QString screenshot =
        kelvor::testing::saveScreenshot(view, QStringLiteral("chat-answer-and-bubble"));
    const QImage image = paintedImage(*view.viewport());
    const int scrollY = view.verticalScrollBar()->value();
    QAbstractTextDocumentLayout* layout = document.documentLayout();

    // The code block is one paragraph on a midnight panel, left of its text.
    const auto [code, codeAt] = locate(document, QStringLiteral("def fuse"));
    EXPECT_GE(code.layout()->lineCount(), 8);
    const QRectF codeRect = layout->blockBoundingRect(code);
    const QPoint inCodePanel(static_cast<int>(document.documentMargin()) + 2,
                             static_cast<int>(codeRect.top() + codeRect.height() / 2) - scrollY);
    EXPECT_TRUE(near(image.pixelColor(inCodePanel), kelvorMidnight(), 2)) << screenshot.toStdString();
    // Above the code's first line, inside the 26 px spacing, the panel still shows.
    EXPECT_TRUE(near(image.pixelColor(inCodePanel.x(), static_cast<int>(codeRect.top()) - 20 - scrollY),
                     kelvorMidnight(), 2));

    // The bubble stands in the right-hand column on ice, white to its left.
    const auto [bubble, bubbleAt] = locate(document, QStringLiteral("Summarise my week"));
    const QTextLine line = bubble.layout()->lineAt(0);
    const QRectF used = line.naturalTextRect().translated(layout->blockBoundingRect(bubble).topLeft());
    const int y = static_cast<int>(used.center().y()) - scrollY;
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(used.right()) + 8, y), kelvorIce(), 2));
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(used.left()) - 8, y), kelvorIce(), 2));
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(used.left()) - 30, y), Qt::white, 2));
    EXPECT_GT(used.left(), view.viewport()->width() / 4);

    // Two chips, each a mist panel in the right-hand column.
    ASSERT_EQ(hits_.size(), 2U);
    const auto [chipName, chipAt] = locate(document, QStringLiteral("quarterly-report.pdf"));
    const QRectF chipLine = chipName.layout()->lineAt(0).naturalTextRect().translated(
        layout->blockBoundingRect(chipName).topLeft());
    EXPECT_TRUE(near(image.pixelColor(static_cast<int>(chipLine.right()) + 8,
                                      static_cast<int>(chipLine.center().y()) - scrollY),
                     kelvorMist(), 2));

    // Links open only for the web; a chip reports its attachment.
    std::vector<QUrl> opened;
    view.setLinkOpener([&](const QUrl& url) { opened.push_back(url); });
    std::vector<QString> activated;
    QObject::connect(&view, &ChatTextView::attachmentActivated,
                     [&](const QString& id) { activated.push_back(id); });

    const auto [https, httpsAt] = locate(document, QStringLiteral("the notes"));
    view.ensureCursorVisible();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, httpsAt + 2));
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.com/notes")));

    const auto [file, fileAt] = locate(document, QStringLiteral("stays blue"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, fileAt + 2));
    EXPECT_EQ(opened.size(), 1U);

    const auto [chip, chartAt] = locate(document, QStringLiteral("chart.png"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, chartAt + 2));
    ASSERT_EQ(activated.size(), 1U);
    EXPECT_EQ(activated[0], QStringLiteral("png-1"));
}

TEST(TextDocumentWriter, ALinkIsUnderlinedOnceInItsCharacterFormat) {
    QTextDocument document;
    setAttributedText(
        document,
        ChatMarkdownRenderer::render(
            QStringLiteral("See [the notes](https://example.com/notes), [a file](file:///etc/x) and more."),
            nullptr));
    const auto formatOf = [&](const QString& text) {
        QTextCursor cursor(&document);
        cursor.setPosition(static_cast<int>(document.toPlainText().indexOf(text)) + 1);
        return cursor.charFormat();
    };
    struct Case {
        const char* text;
        bool underlined;
    };
    for (const Case& c : {Case{"the notes", true}, Case{"a file", false}, Case{"more", false}}) {
        const QTextCharFormat format = formatOf(QLatin1String(c.text));
        EXPECT_EQ(format.underlineStyle(),
                  c.underlined ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline)
            << c.text;
    }
    EXPECT_TRUE(formatOf(QStringLiteral("the notes")).isAnchor());
}

TEST(TextDocumentWriter, ParagraphSpacingsAddUpAndOpenParagraphsContinue) {
    QTextDocument document;
    AttributedText first(QStringLiteral("one\n"), [&] {
        TextAttributes s;
        s.paragraph = [&] {
            ParagraphStyle s;
            s.spacingAfter = 12;
            return s;
        }();
        return s;
    }());
    AttributedText second(QStringLiteral("two\n"), [&] {
        TextAttributes s;
        s.paragraph = [&] {
            ParagraphStyle s;
            s.spacingBefore = 26;
            return s;
        }();
        return s;
    }());
    setAttributedText(document, first);
    appendAttributedText(document, second);
    appendAttributedText(document, AttributedText(QStringLiteral("tail"), {}));
    appendAttributedText(document, AttributedText(QStringLiteral(" more"), {}));
    ASSERT_EQ(document.blockCount(), 3);
    EXPECT_EQ(document.firstBlock().blockFormat().bottomMargin(), 38);
    EXPECT_EQ(document.firstBlock().next().blockFormat().topMargin(), 0);
    EXPECT_EQ(document.lastBlock().text(), QStringLiteral("tail more"));
}

} // namespace
} // namespace kelvor::app
