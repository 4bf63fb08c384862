#include "design/Palette.h"

#include "design/TextStyles.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

struct Expected {
    const char* name;
    const QColor& (*accessor)();
    const char* hex;
    int alpha;
};

const Expected kPalette[] = {
    {"kelvorBlue", kelvorBlue, "#1a6cff", 255},         {"kelvorSky", kelvorSky, "#4a8bff", 255},
    {"kelvorTeal", kelvorTeal, "#5de0e0", 255},         {"kelvorViolet", kelvorViolet, "#8c7bff", 255},
    {"kelvorNavy", kelvorNavy, "#0a1f44", 255},         {"kelvorDeepBlue", kelvorDeepBlue, "#1a3578", 255},
    {"kelvorSlate", kelvorSlate, "#3d5078", 255},       {"kelvorMist", kelvorMist, "#f7f8fb", 255},
    {"kelvorIce", kelvorIce, "#e9f0ff", 255},           {"kelvorHairline", kelvorHairline, "#e8ecf4", 255},
    {"kelvorMidnight", kelvorMidnight, "#121a2b", 255}, {"kelvorFrost", kelvorFrost, "#ffffff", 140},
    {"kelvorGray", kelvorGray, "#6b7280", 255},
};

TEST(Palette, EveryColourHasItsExactValueInItsPlace) {
    const auto palette = kelvorPalette();
    ASSERT_EQ(palette.size(), std::size(kPalette));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const Expected& expected = kPalette[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(palette[i].name, expected.name);
        EXPECT_EQ(palette[i].color.name(), QString::fromLatin1(expected.hex));
        EXPECT_EQ(palette[i].color.alpha(), expected.alpha);
        EXPECT_EQ(&expected.accessor(), &palette[i].color) << "the accessor and the table share one colour";
    }
}

TEST(Palette, FrostIsWhiteAtFiftyFivePercent) {
    EXPECT_NEAR(kelvorFrost().alphaF(), 0.55, 1e-4);
}

TEST(Palette, OpacityMultipliesTheColoursOwnAlpha) {
    struct Case {
        QColor color;
        qreal opacity;
        int alpha;
    };
    const Case cases[] = {
        {kelvorNavy(), 0.08, 20}, {kelvorNavy(), 0.22, 56}, {kelvorBlue(), 1.0, 255},
        {kelvorFrost(), 0.5, 70}, {kelvorBlue(), 0.0, 0},
    };
    for (const Case& c : cases) {
        const QColor result = withOpacity(c.color, c.opacity);
        EXPECT_EQ(result.alpha(), c.alpha) << c.color.name().toStdString() << " at " << c.opacity;
        EXPECT_EQ(result.rgb(), c.color.rgb()) << "only the alpha changes";
    }
}

TEST(Palette, TheApplicationsSelectionAndLinksAreTheAccentBlue) {
    // The test program installs the design's style as the application does.
    const QPalette palette = QApplication::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(palette.color(group, QPalette::Highlight), kelvorBlue());
        EXPECT_EQ(palette.color(group, QPalette::HighlightedText), QColor(Qt::white));
        EXPECT_EQ(palette.color(group, QPalette::Link), kelvorBlue());
    }
    // A stock widget takes it: a line edit's selection.
    QLineEdit edit;
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Highlight), kelvorBlue());
}

TEST(TextStyles, HeadingAndBodySetOnlyTheirOwnProperties) {
    struct Case {
        const char* name;
        const TextStyle& style;
        std::optional<QFont::Weight> weight;
        std::optional<qreal> tracking;
        std::optional<QColor> color;
        std::optional<qreal> lineSpacing;
    };
    const Case cases[] = {
        {"heading", kelvorHeading(), QFont::DemiBold, -0.5, std::nullopt, std::nullopt},
        {"body", kelvorBody(), std::nullopt, std::nullopt, kelvorGray(), 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.style.weight, c.weight);
        EXPECT_EQ(c.style.tracking, c.tracking);
        EXPECT_EQ(c.style.color, c.color);
        EXPECT_EQ(c.style.lineSpacing, c.lineSpacing);
    }
}

TEST(TextStyles, StyledFontKeepsTheCallersSize) {
    const QFont heading = styledFont(kelvorFont(16), kelvorHeading());
    EXPECT_EQ(heading.pixelSize(), 16);
    EXPECT_EQ(heading.weight(), QFont::DemiBold);
    EXPECT_EQ(heading.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(heading.letterSpacing(), -0.5);

    const QFont body = styledFont(kelvorFont(13, QFont::Medium), kelvorBody());
    EXPECT_EQ(body.pixelSize(), 13);
    EXPECT_EQ(body.weight(), QFont::Medium) << "body text keeps the caller's weight";
    EXPECT_DOUBLE_EQ(body.letterSpacing(), 0.0);
}

TEST(TextStyles, AppliedStyleColoursTheWidgetsText) {
    QLabel label;
    label.setFont(kelvorFont(14));
    applyTextStyle(label, kelvorBody());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), kelvorGray());
    EXPECT_EQ(label.font().pixelSize(), 14);
    applyTextStyle(label, kelvorHeading());
    EXPECT_EQ(label.font().weight(), QFont::DemiBold);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), kelvorGray()) << "the heading sets no colour";
}

TEST(TextStyles, MonospacedFontIsFixedPitch) {
    const QFont mono = kelvorMonospacedFont(13);
    EXPECT_EQ(mono.pixelSize(), 13);
    // The family the design names is the one drawn, not whichever fallback fontconfig prefers.
    EXPECT_EQ(QFontInfo(mono).family(), QString::fromLatin1(monospacedFamily));
    EXPECT_TRUE(QFontInfo(mono).fixedPitch());
}

} // namespace
} // namespace kelvor::app
