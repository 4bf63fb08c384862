#include "design/MarkdownTheme.h"

#include "design/Palette.h"
#include "design/markdown/KelvorMarkdownView.h"
#include "design/markdown/MarkdownDocumentBuilder.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using kelvor::testing::paintedImage;

// The first text fragment of the document whose text is `text`.
std::optional<QTextFragment> fragment(const QTextDocument& document, const QString& text) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text)) {
                return it.fragment();
            }
        }
    }
    return std::nullopt;
}

std::vector<QTextFrame*> codeFrames(const QTextDocument& document) {
    std::vector<QTextFrame*> frames;
    for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        if (frame->frameFormat().hasProperty(MarkdownProperty::CodeBlockLanguage)) {
            frames.push_back(frame);
        }
    }
    return frames;
}

TEST(MarkdownTheme, CodeBlockLabelIsTheTrimmedLanguageInLowerCase) {
    struct Case {
        QString info;
        QString label;
    };
    const Case cases[] = {
        {QStringLiteral("swift"), QStringLiteral("swift")},
        {QStringLiteral("SWIFT"), QStringLiteral("swift")},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
        {QStringLiteral("\tPython  \n"), QStringLiteral("python")},
        {QStringLiteral("js title=\"a\""), QStringLiteral("js")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeBlockLanguageLabel(c.info), c.label) << c.info.toStdString();
    }
}

TEST(MarkdownTheme, HeadingsAreNavyExceptTheSixthWithTheirSizesAndMargins) {
    struct Case {
        int level;
        qreal sizeEm;
        QColor color;
        qreal top;
        qreal bottom;
    };
    const Case cases[] = {
        {1, 1.35, kelvorNavy(), 14, 12}, {2, 1.2, kelvorNavy(), 12, 14}, {3, 1.08, kelvorNavy(), 10, 12},
        {4, 1.0, kelvorNavy(), 8, 4},    {5, 0.95, kelvorNavy(), 8, 4},  {6, 0.9, kelvorGray(), 8, 4},
    };
    const KelvorMarkdownTheme& theme = kelvorMarkdownTheme();
    EXPECT_EQ(theme.baseSize, 15.0);
    EXPECT_EQ(theme.bodyColor, kelvorNavy());
    EXPECT_EQ(theme.linkColor, kelvorBlue());
    EXPECT_FALSE(theme.inlineCodeHasBackground);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const auto& heading = theme.heading(c.level);
        EXPECT_DOUBLE_EQ(heading.sizeEm, c.sizeEm);
        EXPECT_EQ(heading.color, c.color);
        EXPECT_DOUBLE_EQ(heading.marginTop, c.top);
        EXPECT_DOUBLE_EQ(heading.marginBottom, c.bottom);

        const QString text = QStringLiteral("Level %1").arg(c.level);
        const auto document =
            buildMarkdownDocument(QString(c.level, QLatin1Char('#')) + QLatin1Char(' ') + text, theme);
        const auto shown = fragment(*document, text);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->charFormat().foreground().color(), c.color);
        EXPECT_EQ(shown->charFormat().font().pixelSize(), qRound(15 * c.sizeEm));
        EXPECT_EQ(shown->charFormat().font().weight(), QFont::DemiBold);
    }
}

TEST(MarkdownTheme, InlineElementsKeepSourceTextAsText) {
    const auto document = buildMarkdownDocument(
        QStringLiteral("Run `make all` or see [the guide](https://example.com/guide). <script>x()</script> "
                       "![chart](https://example.com/chart.png)"),
        kelvorMarkdownTheme());
    const auto code = fragment(*document, QStringLiteral("make all"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->charFormat().font().pixelSize(), 13);
    EXPECT_TRUE(QFontInfo(code->charFormat().font()).fixedPitch());
    EXPECT_FALSE(code->charFormat().hasProperty(QTextFormat::BackgroundBrush))
        << "no tinted box behind inline code";
    EXPECT_EQ(code->charFormat().foreground().color(), kelvorNavy());

    const auto link = fragment(*document, QStringLiteral("the guide"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->charFormat().foreground().color(), kelvorBlue());
    EXPECT_EQ(link->charFormat().anchorHref(), QStringLiteral("https://example.com/guide"));

    const QString plain = document->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("<script>x()</script>"))) << "raw markup is shown, not run";
    EXPECT_TRUE(plain.contains(QStringLiteral("[chart]"))) << "an image shows its description";
}

TEST(MarkdownTheme, CodeBlocksSitOnAMidnightPanelWithTheirLanguageAtTheTopRight) {
    KelvorMarkdownView view;
    view.setMarkdown(QStringLiteral("Before.\n\n```PYTHON\nprint('hi')\n```\n\n```   \nno language\n```\n"));
    view.resize(520, view.heightForWidth(520));
    const auto frames = codeFrames(view.document());
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0]->frameFormat().property(MarkdownProperty::CodeBlockLanguage).toString(),
              QStringLiteral("python"));
    EXPECT_EQ(frames[1]->frameFormat().property(MarkdownProperty::CodeBlockLanguage).toString(), QString())
        << "a language of spaces shows no language row";

    // Without a language the code starts 12 below the panel's top.
    QAbstractTextDocumentLayout* layout = view.document().documentLayout();
    const QTextFrameFormat format = frames[1]->frameFormat();
    const qreal panelTop = layout->frameBoundingRect(frames[1]).top() + format.topMargin();
    const QTextBlock firstLine = frames[1]->firstCursorPosition().block();
    EXPECT_NEAR(layout->blockBoundingRect(firstLine).top() + firstLine.blockFormat().topMargin() - panelTop,
                12.0, 0.5);
    EXPECT_DOUBLE_EQ(format.topMargin(), 26);
    EXPECT_DOUBLE_EQ(format.bottomMargin(), 16);

    const QImage image = paintedImage(view);
    const int y = static_cast<int>(panelTop) + 4;
    EXPECT_EQ(image.pixelColor(view.width() / 2, y), kelvorMidnight());
    kelvor::testing::saveScreenshot(view, QStringLiteral("markdown-code-blocks"));
}

TEST(MarkdownTheme, QuotesAreSlateBesideABlueBarAndBreaksAreHairlines) {
    KelvorMarkdownView view;
    view.setMarkdown(QStringLiteral("> Quoted words\n\n---\n\nAfter."));
    view.resize(400, view.heightForWidth(400));
    const auto quoted = fragment(view.document(), QStringLiteral("Quoted words"));
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->charFormat().foreground().color(), kelvorSlate());
    const QImage image = paintedImage(view);
    const QRectF quoteLine =
        view.document().documentLayout()->blockBoundingRect(view.document().findBlock(quoted->position()));
    const int middle = static_cast<int>(quoteLine.center().y());
    const QColor page = image.pixelColor(view.width() - 1, middle);
    EXPECT_TRUE(kelvor::testing::near(image.pixelColor(1, middle),
                                      kelvor::testing::composite(kelvorBlue(), 0.55, page), 2))
        << image.pixelColor(1, static_cast<int>(quoteLine.center().y())).name().toStdString();
    bool sawHairline = false;
    for (int y = 0; y < image.height(); ++y) {
        sawHairline = sawHairline || image.pixelColor(view.width() / 2, y) == kelvorHairline();
    }
    EXPECT_TRUE(sawHairline);
}

} // namespace
} // namespace kelvor::app
