#include "chat/markdown/MathMarkers.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

QString inlineLink(const QString& query) {
    return QStringLiteral("![\u2063](kelvor-math-inline://m?") + query + QLatin1Char(')');
}
QString blockLink(const QString& query) {
    return QStringLiteral("\n\n![\u2063](kelvor-math-block://m?") + query + QStringLiteral(")\n\n");
}

TEST(MathMarkers, RewritesMathRunsOutsideFences) {
    struct Case {
        const char* name;
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"no dollar: identical", QStringLiteral("a\r\nb\n\nc  \n"), QStringLiteral("a\r\nb\n\nc  \n")},
        {"inline", QStringLiteral("see $x$ here"),
         QStringLiteral("see ") + inlineLink("x") + QStringLiteral(" here")},
        {"display mid-line", QStringLiteral("a $$x^2$$ b"),
         QStringLiteral("a ") + blockLink("x%5E2") + QStringLiteral(" b")},
        {"balanced parentheses stay", QStringLiteral("$f(x)$"), inlineLink("f(x)")},
        {"unbalanced parenthesis encoded", QStringLiteral("$[0, 1)$"), inlineLink("%5B0,%201%29")},
        {"display across lines stays", QStringLiteral("$$\nx\n$$"), QStringLiteral("$$\nx\n$$")},
        {"two amounts form math", QStringLiteral("costs $5 or $6"),
         QStringLiteral("costs ") + inlineLink("5%20or") + "6"},
        {"one amount stays", QStringLiteral("costs $5 today"), QStringLiteral("costs $5 today")},
        {"escaped dollar inside", QStringLiteral("$a\\$b$"), inlineLink("a$b")},
        {"backslash outside does not escape", QStringLiteral("\\$x$"),
         QStringLiteral("\\") + inlineLink("x")},
        {"blank inline", QStringLiteral("$   $"), QStringLiteral("$   $")},
        {"blank display", QStringLiteral("$$   $$"), QStringLiteral("$$   $$")},
        {"fence protects", QStringLiteral("```\n$x$\n```\n$y$"),
         QStringLiteral("```\n$x$\n```\n") + inlineLink("y")},
        {"four not closed by three", QStringLiteral("````\n```\n$x$\n````\n$y$"),
         QStringLiteral("````\n```\n$x$\n````\n") + inlineLink("y")},
        {"tilde not closed by backticks", QStringLiteral("~~~\n```\n$x$"), QStringLiteral("~~~\n```\n$x$")},
        {"unclosed fence protects the rest", QStringLiteral("```py\n$x$\n$y$"),
         QStringLiteral("```py\n$x$\n$y$")},
        {"code span not protected", QStringLiteral("`$x$`"),
         QLatin1Char('`') + inlineLink("x") + QLatin1Char('`')},
        {"backslash and braces encoded", QStringLiteral("$\\frac{a}{b}$"),
         inlineLink("%5Cfrac%7Ba%7D%7Bb%7D")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewriteMathMarkers(c.input), c.expected) << c.name;
    }
}

TEST(MathMarkers, ParsesOnlyItsOwnURLsBack) {
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("kelvor-math-inline://m?x%5E2"))), QStringLiteral("x^2"));
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("kelvor-math-block://m?f(x)"))), QStringLiteral("f(x)"));
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("kelvor-math-inline://m?%5B0,%201%29"))),
              QStringLiteral("[0, 1)"));
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("kelvor-math-inline://n?x"))), std::nullopt);
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("kelvor-math-inline://m"))), std::nullopt);
    EXPECT_EQ(parseMathImageURL(QUrl(QStringLiteral("https://m?x"))), std::nullopt);
}

TEST(MathMarkers, RoundTripsTheLatexThroughTheLink) {
    for (const QString& latex :
         {QStringLiteral("\\sum_{i=1}^{n} i^2 % 100 # x"), QStringLiteral("a + b = c & d"),
          QStringLiteral("(a))("), QStringLiteral("\u03b1 \u2264 \u03b2")}) {
        const QString link = mathImageLink(latex, false);
        const qsizetype open = link.indexOf(QLatin1String("]("));
        const QUrl url(link.mid(open + 2, link.size() - open - 3));
        EXPECT_EQ(parseMathImageURL(url), latex) << latex.toStdString();
    }
}

TEST(MathMarkers, DetectsFenceRuns) {
    EXPECT_EQ(detectMathFence(u"```swift")->length, 3);
    EXPECT_EQ(detectMathFence(u"   ~~~~")->character, QLatin1Char('~'));
    EXPECT_FALSE(detectMathFence(u"    ```").has_value());
    EXPECT_FALSE(detectMathFence(u"\t```").has_value());
    EXPECT_FALSE(detectMathFence(u"``").has_value());
}

} // namespace
} // namespace kelvor::app
