#include "chat/markdown/ChatMarkdownRenderer.h"

#include "ChatTestSupport.h"
#include "chat/text/TextPalette.h"
#include "design/Palette.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::findRun;
using testing::RunText;
using testing::runTexts;

AttributedText render(const QString& markdown) {
    return ChatMarkdownRenderer::render(markdown, nullptr);
}

TEST(ChatMarkdownRenderer, EmptyTextRendersNothing) {
    EXPECT_TRUE(render(QString()).isEmpty());
}

TEST(ChatMarkdownRenderer, HeadingsTakeTheirLevelsSizesColoursAndSpacing) {
    struct Case {
        QString markdown;
        qreal size;
        QColor color;
        qreal before;
        qreal after;
    };
    const Case cases[] = {
        {QStringLiteral("# Title"), 20.25, kelvorNavy(), 14, 12},
        {QStringLiteral("## Title"), 18, kelvorNavy(), 12, 14},
        {QStringLiteral("### Title"), 16.2, kelvorNavy(), 10, 12},
        {QStringLiteral("###### Title"), 13.5, kelvorGray(), 8, 4},
    };
    for (const Case& c : cases) {
        const AttributedText text = render(c.markdown);
        ASSERT_EQ(text.text(), QStringLiteral("Title\n"));
        const TextAttributes& a = text.attributesAt(0);
        EXPECT_NEAR(a.font->size, c.size, 1e-9);
        EXPECT_EQ(a.font->weight, QFont::DemiBold);
        EXPECT_EQ(a.foreground, c.color);
        EXPECT_EQ(a.paragraph->spacingBefore, c.before);
        EXPECT_EQ(a.paragraph->spacingAfter, c.after);
        EXPECT_EQ(a.paragraph->lineHeightMultiple, 1.2);
        // The bare line feed carries the paragraph style only.
        const TextAttributes& feed = text.attributesAt(5);
        EXPECT_FALSE(feed.font.has_value());
        EXPECT_TRUE(feed.paragraph.has_value());
    }
}

TEST(ChatMarkdownRenderer, ListsHangTheirMarkersAndNest) {
    const AttributedText text = render(QStringLiteral("- a\n  - n\n- b\n"));
    EXPECT_EQ(text.text(), QStringLiteral("\u2022\ta\n\u2022\tn\n\u2022\tb\n"));
    const ParagraphStyle& top = *text.attributesAt(0).paragraph;
    EXPECT_EQ(top.headIndent, 20);
    EXPECT_EQ(top.firstLineHeadIndent, 0);
    EXPECT_EQ(top.tabStops, std::vector<qreal>{20});
    EXPECT_EQ(top.spacingAfter, 5);
    EXPECT_EQ(top.lineHeightMultiple, 1.3);
    const ParagraphStyle& nested = *text.attributesAt(text.text().indexOf(QLatin1Char('n'))).paragraph;
    EXPECT_EQ(nested.headIndent, 40);
    EXPECT_EQ(nested.firstLineHeadIndent, 20);
    EXPECT_EQ(nested.tabStops, std::vector<qreal>{40});

    EXPECT_EQ(render(QStringLiteral("3. x\n4. y\n5. z")).text(), QStringLiteral("3.\tx\n4.\ty\n5.\tz\n"));
    EXPECT_EQ(render(QStringLiteral("- a\n-\n- b")).text(), QStringLiteral("\u2022\ta\n\u2022\tb\n"));
    // A second paragraph of an item has no marker, its first line where the marker stood.
    const AttributedText loose = render(QStringLiteral("- one\n\n  two\n"));
    EXPECT_EQ(loose.text(), QStringLiteral("\u2022\tone\ntwo\n"));
    EXPECT_EQ(loose.attributesAt(loose.text().indexOf(QLatin1String("two"))).paragraph->firstLineHeadIndent,
              0);
    // An item that starts with a code block has no marker.
    EXPECT_FALSE(render(QStringLiteral("- ```\n  code\n  ```\n")).text().contains(QChar(0x2022)));
    // Task boxes are not shown.
    EXPECT_EQ(render(QStringLiteral("- [x] done")).text(), QStringLiteral("\u2022\tdone\n"));
}

TEST(ChatMarkdownRenderer, TablesRenderNothing) {
    EXPECT_EQ(render(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\nafter")).text(),
              QStringLiteral("after\n"));
}

TEST(ChatMarkdownRenderer, QuotesReplaceTheStyleOfEverythingInside) {
    const AttributedText text = render(QStringLiteral("> - item\n> [link](https://a.example)"));
    for (const RunText& run : runTexts(text)) {
        EXPECT_EQ(run.attributes.foreground, kelvorSlate()) << run.text.toStdString();
        ASSERT_TRUE(run.attributes.paragraph.has_value());
        EXPECT_EQ(run.attributes.paragraph->headIndent, 16);
        EXPECT_EQ(run.attributes.paragraph->firstLineHeadIndent, 16);
        EXPECT_TRUE(run.attributes.paragraph->tabStops.empty());
    }
}

TEST(ChatMarkdownRenderer, InlineCodeSitsOnAPillSizedToTheSurroundingFont) {
    const auto body = runTexts(render(QStringLiteral("call `f()` now")));
    const RunText* code = findRun(body, QStringLiteral("f()"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text, QStringLiteral("f()"));
    EXPECT_TRUE(code->attributes.font->monospaced);
    EXPECT_EQ(code->attributes.font->size, 13);
    const auto& pill = code->attributes.blockBackground;
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->referenceBodyFontSize, 15);
    EXPECT_EQ(pill->color, withOpacity(kelvorHairline(), 0.85));
    EXPECT_EQ(pill->cornerRadius, 5);
    EXPECT_EQ(pill->horizontalInset, 3);
    EXPECT_EQ(pill->width, KelvorBlockBackgroundWidth::tightToGlyphs);

    const auto heading = runTexts(render(QStringLiteral("# Use `g`")));
    const RunText* inHeading = findRun(heading, QStringLiteral("g"));
    ASSERT_NE(inHeading, nullptr);
    EXPECT_EQ(inHeading->attributes.blockBackground->referenceBodyFontSize, 20.25);
    EXPECT_EQ(inHeading->attributes.font->size, 13);
}

TEST(ChatMarkdownRenderer, ACodeBlockIsOneParagraphOnOneMidnightPanel) {
    const AttributedText text = render(QStringLiteral("```\nline 1\nline 2\n\n\n```\n\n```\nother\n```"));
    EXPECT_EQ(text.text(), QStringLiteral("line 1\u2028line 2\nother\n"));
    const auto& first = text.attributesAt(0);
    const auto& second = text.attributesAt(text.text().indexOf(QLatin1String("other")));
    ASSERT_TRUE(first.blockBackground && second.blockBackground);
    EXPECT_EQ(first.blockBackground->color, kelvorMidnight());
    EXPECT_EQ(first.blockBackground->width, KelvorBlockBackgroundWidth::lineFragments);
    EXPECT_EQ(first.blockBackground->verticalExpansionBottom, 10);
    EXPECT_EQ(text.attributesAt(text.text().indexOf(QLatin1String("line 2"))).blockBackground,
              first.blockBackground);
    EXPECT_NE(first.blockBackground->panelID, second.blockBackground->panelID);
    EXPECT_EQ(first.paragraph->spacingBefore, 26);
    EXPECT_EQ(first.paragraph->spacingAfter, 16);
    EXPECT_EQ(first.paragraph->tailIndent, -14);
    EXPECT_EQ(first.foreground, kelvorCodeText());
    // The closing line feed carries the paragraph style only.
    const auto& feed = text.attributesAt(text.text().indexOf(QLatin1Char('\n')));
    EXPECT_FALSE(feed.blockBackground);
    EXPECT_FALSE(feed.font.has_value());
}

TEST(ChatMarkdownRenderer, OnlyWebAndMailLinksAreLinks) {
    struct Case {
        QString markdown;
        bool linked;
    };
    const Case cases[] = {
        {QStringLiteral("[a](https://kelvor.example/x)"), true},
        {QStringLiteral("[a](http://kelvor.example)"), true},
        {QStringLiteral("[a](mailto:me@kelvor.example)"), true},
        {QStringLiteral("[a](file:///etc/passwd)"), false},
        {QStringLiteral("[a](javascript:alert(1))"), false},
        {QStringLiteral("[a](http://exa%zzmple.com)"), false},
        {QStringLiteral("<https://kelvor.example>"), true},
    };
    for (const Case& c : cases) {
        const AttributedText text = render(c.markdown);
        const TextAttributes& a = text.attributesAt(0);
        EXPECT_EQ(a.foreground, kelvorBlue()) << c.markdown.toStdString();
        EXPECT_EQ(a.link.has_value(), c.linked) << c.markdown.toStdString();
    }
    // A bare address is no link: autolinks are off.
    const AttributedText bare = render(QStringLiteral("see https://kelvor.example now"));
    EXPECT_FALSE(bare.attributesAt(6).link.has_value());
    EXPECT_EQ(bare.attributesAt(6).foreground, kelvorNavy());
}

TEST(ChatMarkdownRenderer, InlineKindsAndPunctuation) {
    EXPECT_EQ(render(QStringLiteral("\"Hi\" -- it's... ok---")).text(),
              QStringLiteral("\u201CHi\u201D \u2013 it\u2019s\u2026 ok\u2014\n"));
    EXPECT_EQ(render(QStringLiteral("a\nb")).text(), QStringLiteral("a b\n"));
    EXPECT_EQ(render(QStringLiteral("a  \nb")).text(), QStringLiteral("a\nb\n"));
    EXPECT_EQ(render(QStringLiteral("x <b>y</b>")).text(), QStringLiteral("x <b>y</b>\n"));
    EXPECT_EQ(render(QStringLiteral("<div>\nraw\n</div>")).text(), QStringLiteral("<div>\nraw\n</div>\n\n"));
    EXPECT_EQ(render(QStringLiteral("![alt](https://kelvor.example/p.png)")).text(),
              QStringLiteral("https://kelvor.example/p.png\n"));
    const AttributedText styled = render(QStringLiteral("**b** *i* ~~s~~"));
    EXPECT_EQ(styled.attributesAt(0).font->weight, QFont::Bold);
    EXPECT_TRUE(styled.attributesAt(2).font->italic);
    EXPECT_TRUE(styled.attributesAt(4).strikethrough);
    const AttributedText rule = render(QStringLiteral("---"));
    EXPECT_EQ(rule.text(), QStringLiteral("\u00A0\t\n"));
    EXPECT_EQ(rule.attributesAt(0).foreground, kelvorHairline());
    EXPECT_TRUE(rule.attributesAt(2).strikethrough);
}

TEST(ChatMarkdownRenderer, ParagraphsUseTheBodyStyle) {
    const AttributedText text = render(QStringLiteral("Hello"));
    const TextAttributes& a = text.attributesAt(0);
    EXPECT_EQ(a.font, (TextFont{15}));
    EXPECT_EQ(a.foreground, kelvorNavy());
    EXPECT_EQ(a.paragraph->spacingAfter, 12);
    EXPECT_EQ(a.paragraph->lineHeightMultiple, 1.35);
}

} // namespace
} // namespace kelvor::app
