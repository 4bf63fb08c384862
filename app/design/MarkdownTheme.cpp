#include "design/MarkdownTheme.h"

#include "design/Palette.h"

#include <QRegularExpression>
#include <algorithm>

namespace kelvor::app {

const KelvorMarkdownTheme::Heading& KelvorMarkdownTheme::heading(int level) const {
    return headings[static_cast<std::size_t>(std::clamp(level, 1, 6) - 1)];
}

const KelvorMarkdownTheme& kelvorMarkdownTheme() {
    static const KelvorMarkdownTheme theme{
        .baseSize = 15.0,
        .bodyColor = kelvorNavy(),
        .inlineCodeSize = 13.0,
        .inlineCodeColor = kelvorNavy(),
        .inlineCodeHasBackground = false,
        .linkColor = kelvorBlue(),
        .headingWeight = QFont::DemiBold,
        .headingLineSpacingEm = 0.12,
        .headings = {{
            {1.35, kelvorNavy(), 14, 12},
            {1.2, kelvorNavy(), 12, 14},
            {1.08, kelvorNavy(), 10, 12},
            {1.0, kelvorNavy(), 8, 4},
            {0.95, kelvorNavy(), 8, 4},
            {0.9, kelvorGray(), 8, 4},
        }},
        .paragraphLineSpacingEm = 0.2,
        .paragraphMarginTop = 0,
        .paragraphMarginBottom = 10,
        .blockQuote = {3, 4, withOpacity(kelvorBlue(), 0.55), kelvorSlate(), 0.85, 0, 10},
        .codeBlock = {12, kelvorMidnight(), 14, 12, 0.12, 10, 11, QFont::Medium, kelvorFrost(), 26, 16},
        .listItemMarginTopEm = 0.15,
        .thematicBreak = {kelvorHairline(), 12, 12},
    };
    return theme;
}

QString codeBlockLanguageLabel(const QString& fenceInfo) {
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QString trimmed = fenceInfo.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    return trimmed.section(whitespace, 0, 0).toLower();
}

} // namespace kelvor::app
