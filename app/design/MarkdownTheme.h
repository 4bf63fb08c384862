#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <array>

namespace kelvor::app {

// The look of rendered Markdown (stored documents, answers). Sizes are
// logical pixels; "em" values are multiples of the base text size. Margins
// are the space above and below a block. Elements the theme leaves out
// (emphasis, strong, strikethrough, images, lists as a whole, list markers,
// tables, the code lines inside a code block) are the renderer's own.
struct KelvorMarkdownTheme {
    struct Heading {
        qreal sizeEm;
        QColor color;
        qreal marginTop;
        qreal marginBottom;
    };
    struct BlockQuote {
        qreal barWidth;
        qreal barRadius;
        QColor barColor;
        QColor textColor;
        qreal paddingEm; // left and right of the quoted text
        qreal marginTop;
        qreal marginBottom;
    };
    struct CodeBlock {
        qreal cornerRadius;
        QColor background;
        qreal horizontalPadding;
        qreal codeVerticalPadding;
        qreal codeLineSpacingEm;
        qreal languageTopPadding;
        qreal languageSize;
        QFont::Weight languageWeight;
        QColor languageColor;
        qreal marginTop;
        qreal marginBottom;
    };
    struct ThematicBreak {
        QColor color;
        qreal marginTop;
        qreal marginBottom;
    };

    qreal baseSize;
    QColor bodyColor;
    qreal inlineCodeSize;
    QColor inlineCodeColor;
    bool inlineCodeHasBackground;
    QColor linkColor;
    QFont::Weight headingWeight;
    qreal headingLineSpacingEm;
    std::array<Heading, 6> headings; // levels 1 … 6
    qreal paragraphLineSpacingEm;
    qreal paragraphMarginTop;
    qreal paragraphMarginBottom;
    BlockQuote blockQuote;
    CodeBlock codeBlock;
    qreal listItemMarginTopEm;
    ThematicBreak thematicBreak;

    qreal em(qreal multiple) const { return multiple * baseSize; }
    // The heading of `level` (1 … 6; out-of-range levels are clamped).
    const Heading& heading(int level) const;
};

// Built once from the palette, on first use, and shared; thread-safe to read.
const KelvorMarkdownTheme& kelvorMarkdownTheme();

// The label of a fenced code block: its language (the info string's first
// word, trimmed) in lower case; empty when the fence names none, in which
// case no language row is shown.
QString codeBlockLanguageLabel(const QString& fenceInfo);

} // namespace kelvor::app
