#include "ChatTestSupport.h"
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "design/Palette.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::renderAnswered;
using testing::warmRichText;

TEST(MathTypesetting, FormulasBecomeNavyImagesPlacedByTheirStyle) {
    const AttributedText text = renderAnswered(QStringLiteral("so $x^2 + 1$ holds"), warmRichText());
    ASSERT_EQ(text.text().count(QChar::ObjectReplacementCharacter), 1);
    const auto at = text.text().indexOf(QChar::ObjectReplacementCharacter);
    const auto& image = text.attributesAt(at).image;
    ASSERT_TRUE(image);
    EXPECT_GT(image->bounds.width(), 10);
    EXPECT_GT(image->bounds.height(), 8);
    EXPECT_LT(image->bounds.height(), 40);
    // Centred on half the cap height: the bottom sits below the baseline.
    EXPECT_LT(image->bounds.y(), 0);
    bool navyInk = false;
    const QImage& pixels = image->image;
    for (int y = 0; y < pixels.height() && !navyInk; ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor c = pixels.pixelColor(x, y);
            if (c.alpha() == 255) {
                navyInk = c.rgb() == kelvorNavy().rgb();
                break;
            }
        }
    }
    EXPECT_TRUE(navyInk);
    // Inline, it takes the paragraph's style.
    EXPECT_EQ(text.attributesAt(at).paragraph->spacingAfter, 12);

    // Display math stands centred in a paragraph of its own.
    const AttributedText display =
        renderAnswered(QStringLiteral("before $$\\sqrt{2}$$ after"), warmRichText());
    const auto displayAt = display.text().indexOf(QChar::ObjectReplacementCharacter);
    ASSERT_GE(displayAt, 0);
    ASSERT_TRUE(display.attributesAt(displayAt).paragraph.has_value());
    EXPECT_EQ(display.attributesAt(displayAt).paragraph->alignment, Qt::AlignHCenter);
    EXPECT_EQ(display.attributesAt(displayAt).paragraph->spacingBefore, 8);
    EXPECT_EQ(display.text().mid(displayAt - 1, 3), QStringLiteral("\n\uFFFC\n"));

    // Unbalanced parentheses still typeset.
    const AttributedText interval =
        renderAnswered(QStringLiteral("the interval $[0, 1)$ is half-open"), warmRichText());
    EXPECT_EQ(interval.text().count(QChar::ObjectReplacementCharacter), 1) << interval.text().toStdString();
    EXPECT_TRUE(interval.text().endsWith(QStringLiteral(" is half-open\n")));
}

TEST(MathTypesetting, RejectedLatexShowsItsSourceBetweenDollars) {
    const AttributedText broken = renderAnswered(QStringLiteral("$$\\frac{$$"), warmRichText());
    EXPECT_EQ(broken.text(), QStringLiteral("$\\frac{$\n"));
    const AttributedText unknown = renderAnswered(QStringLiteral("x $\\nosuchmacro$"), warmRichText());
    EXPECT_EQ(unknown.text(), QStringLiteral("x $\\nosuchmacro$\n"));
    // Without the typesetter, the same fallback.
    EXPECT_EQ(ChatMarkdownRenderer::render(QStringLiteral("$y$"), nullptr).text(), QStringLiteral("$y$\n"));
}

TEST(MathTypesetting, AFormulaLargerThanTheColumnIsNotDrawn) {
    const auto svg = [](int width, int height) {
        return QStringLiteral(
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -%2 %1 %2\" width=\"1ex\" "
                   "height=\"1ex\"><rect x=\"0\" y=\"-%2\" width=\"%1\" height=\"%2\" "
                   "fill=\"currentColor\"/></svg>")
            .arg(width)
            .arg(height);
    };
    struct Case {
        const char* what;
        int width; // thousandths of the 17 px font size
        int height;
        bool drawn;
    };
    const Case cases[] = {
        {"an ordinary formula", 3000, 1500, true},
        {"as wide as the column", 42'000, 1000, true},
        {"wider than the column", 43'000, 1000, false},
        {"taller than the column", 1000, 43'000, false},
        {"a rule of 100000em", 100'000'000, 100'000'000, false},
    };
    for (const Case& c : cases) {
        const auto image = imageFromMathSvg(svg(c.width, c.height), 17, kelvorNavy(), 2);
        EXPECT_EQ(image.has_value(), c.drawn) << c.what;
        if (image) {
            EXPECT_NEAR(image->deviceIndependentSize().width(), c.width / 1000.0 * 17, 1) << c.what;
            EXPECT_EQ(image->pixelColor(image->width() / 2, image->height() / 2).rgb(), kelvorNavy().rgb());
        }
    }
    EXPECT_FALSE(imageFromMathSvg(QStringLiteral("<svg>broken"), 17, kelvorNavy(), 2).has_value());
}

} // namespace
} // namespace kelvor::app
