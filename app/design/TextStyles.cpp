#include "design/TextStyles.h"

#include "design/Palette.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace kelvor::app {
namespace {

QFont sized(QFont font, qreal size, QFont::Weight weight) {
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

} // namespace

const TextStyle& kelvorHeading() {
    static const TextStyle style{QFont::DemiBold, -0.5, std::nullopt, std::nullopt};
    return style;
}

const TextStyle& kelvorBody() {
    static const TextStyle style{std::nullopt, std::nullopt, kelvorGray(), 4.0};
    return style;
}

QFont kelvorFont(qreal size, QFont::Weight weight) {
    return sized(QGuiApplication::font(), size, weight);
}

QFont kelvorMonospacedFont(qreal size, QFont::Weight weight) {
    // By name, so code looks the same whatever other monospace fonts the machine
    // has; the setup installs it. The hint picks a fixed-pitch fallback without it.
    QFont font(QString::fromLatin1(monospacedFamily));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return sized(font, size, weight);
}

QFont styledFont(QFont font, const TextStyle& style) {
    if (style.weight) {
        font.setWeight(*style.weight);
    }
    if (style.tracking) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, *style.tracking);
    }
    return font;
}

void setForeground(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, color);
    }
    widget.setPalette(palette);
}

void applyTextStyle(QWidget& widget, const TextStyle& style) {
    widget.setFont(styledFont(widget.font(), style));
    if (style.color) {
        setForeground(widget, *style.color);
    }
}

} // namespace kelvor::app
