#pragma once

#include <QColor>
#include <QPalette>
#include <span>
#include <string_view>

namespace kelvor::app {

// The application's thirteen named colours. Every screen takes its colours
// from here, applying its own opacity at the place of use (`withOpacity`).
// Each colour is built once, on first use, and shared; the accessors are
// safe to call from any thread and never fail.
const QColor& kelvorBlue();
const QColor& kelvorSky();
const QColor& kelvorTeal();
const QColor& kelvorViolet();
const QColor& kelvorNavy();
const QColor& kelvorDeepBlue();
const QColor& kelvorSlate();
const QColor& kelvorMist();
const QColor& kelvorIce();
const QColor& kelvorHairline();
const QColor& kelvorMidnight();
const QColor& kelvorFrost();
const QColor& kelvorGray();

// The platform red of destructive buttons and menu rows.
const QColor& kelvorSystemRed();

struct PaletteColor {
    std::string_view name;
    QColor color;
};

// The thirteen palette colours in their documented order, by name.
std::span<const PaletteColor> kelvorPalette();

// `base` with the accent of the whole application: selection (highlight)
// and links in `kelvorBlue`, selected text white, so stock widgets' selection,
// focus and links match the design. Applied once at start-up with the style.
QPalette kelvorAccentPalette(QPalette base);

// `color` with its alpha multiplied by `opacity` (0…1).
QColor withOpacity(const QColor& color, qreal opacity);

} // namespace kelvor::app
