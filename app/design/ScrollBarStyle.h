#pragma once

#include <QProxyStyle>

namespace kelvor::app {

// The application's one scroll-bar look, over whatever style the desktop
// gives: a thin bar with no arrow buttons and a transparent track, a rounded
// grey handle that darkens while the pointer is on the bar or the handle is
// dragged, and nothing at all while there is nothing to scroll. The bar keeps
// its width in the layout, so an always-on bar still reserves a constant
// width. Everything else is the base style's. Main thread only, like every style.
class ScrollBarStyle final : public QProxyStyle {
public:
    static constexpr int barExtent = 8;
    static constexpr int handleMinimumLength = 24;

    // Wraps a fresh instance of the style named `baseStyleName` ("Fusion").
    explicit ScrollBarStyle(const QString& baseStyleName);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

// Installs the application's style once at start-up, right after the
// QApplication exists: the running style with the app's scroll bars, and
// the accent palette (`kelvorAccentPalette`).
void applyDesignStyle();

} // namespace kelvor::app
