#include "design/Palette.h"

#include <array>

namespace kelvor::app {
namespace {

enum Index : std::size_t {
    Blue,
    Sky,
    Teal,
    Violet,
    Navy,
    DeepBlue,
    Slate,
    Mist,
    Ice,
    Hairline,
    Midnight,
    Frost,
    Gray,
    Count,
};

const std::array<PaletteColor, Count>& table() {
    static const std::array<PaletteColor, Count> colors{{
        {"kelvorBlue", QColor(26, 108, 255)},
        {"kelvorSky", QColor(74, 139, 255)},
        {"kelvorTeal", QColor(93, 224, 224)},
        {"kelvorViolet", QColor(140, 123, 255)},
        {"kelvorNavy", QColor(10, 31, 68)},
        {"kelvorDeepBlue", QColor(26, 53, 120)},
        {"kelvorSlate", QColor(61, 80, 120)},
        {"kelvorMist", QColor(247, 248, 251)},
        {"kelvorIce", QColor(233, 240, 255)},
        {"kelvorHairline", QColor(232, 236, 244)},
        {"kelvorMidnight", QColor(18, 26, 43)},
        {"kelvorFrost", QColor::fromRgbF(1.0F, 1.0F, 1.0F, 0.55F)},
        {"kelvorGray", QColor(107, 114, 128)},
    }};
    return colors;
}

const QColor& at(Index index) {
    return table()[index].color;
}

} // namespace

const QColor& kelvorBlue() {
    return at(Blue);
}
const QColor& kelvorSky() {
    return at(Sky);
}
const QColor& kelvorTeal() {
    return at(Teal);
}
const QColor& kelvorViolet() {
    return at(Violet);
}
const QColor& kelvorNavy() {
    return at(Navy);
}
const QColor& kelvorDeepBlue() {
    return at(DeepBlue);
}
const QColor& kelvorSlate() {
    return at(Slate);
}
const QColor& kelvorMist() {
    return at(Mist);
}
const QColor& kelvorIce() {
    return at(Ice);
}
const QColor& kelvorHairline() {
    return at(Hairline);
}
const QColor& kelvorMidnight() {
    return at(Midnight);
}
const QColor& kelvorFrost() {
    return at(Frost);
}
const QColor& kelvorGray() {
    return at(Gray);
}

const QColor& kelvorSystemRed() {
    static const QColor red(255, 59, 48);
    return red;
}

std::span<const PaletteColor> kelvorPalette() {
    return table();
}

QColor withOpacity(const QColor& color, qreal opacity) {
    QColor result = color;
    result.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return result;
}

QPalette kelvorAccentPalette(QPalette base) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        base.setColor(group, QPalette::Highlight, kelvorBlue());
        base.setColor(group, QPalette::HighlightedText, Qt::white);
        base.setColor(group, QPalette::Link, kelvorBlue());
        base.setColor(group, QPalette::LinkVisited, kelvorBlue());
    }
    base.setColor(QPalette::Disabled, QPalette::Link, withOpacity(kelvorBlue(), 0.5));
    return base;
}

} // namespace kelvor::app
