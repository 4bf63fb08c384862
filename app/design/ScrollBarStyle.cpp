#include "design/ScrollBarStyle.h"

#include "design/Palette.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>

namespace kelvor::app {
namespace {

constexpr qreal scrollHandleOpacity = 0.45;
constexpr qreal scrollHandleActiveOpacity = 0.8;
// Space between the handle and the bar's long edges.
constexpr int scrollHandleInset = 1;

const QStyleOptionSlider* sliderOption(const QStyleOptionComplex* option) {
    return qstyleoption_cast<const QStyleOptionSlider*>(option);
}

bool nothingToScroll(const QStyleOptionSlider& slider) {
    return slider.maximum <= slider.minimum;
}

// The handle's span along the bar, in the bar's own coordinates.
QRect scrollHandleRect(const QStyleOptionSlider& slider) {
    const bool horizontal = slider.orientation == Qt::Horizontal;
    const QRect bar = slider.rect;
    const int length = horizontal ? bar.width() : bar.height();
    if (nothingToScroll(slider) || length <= 0) {
        return {};
    }
    const qint64 range = qint64(slider.maximum) - slider.minimum;
    const qint64 page = std::max(slider.pageStep, 1);
    const int handle = std::clamp(static_cast<int>(length * page / (range + page)),
                                  std::min(ScrollBarStyle::handleMinimumLength, length), length);
    const int offset = QStyle::sliderPositionFromValue(slider.minimum, slider.maximum, slider.sliderPosition,
                                                       length - handle, slider.upsideDown);
    const QRect along = horizontal ? QRect(bar.x() + offset, bar.y(), handle, bar.height())
                                   : QRect(bar.x(), bar.y() + offset, bar.width(), handle);
    return QStyle::visualRect(slider.direction, bar, along);
}

} // namespace

ScrollBarStyle::ScrollBarStyle(const QString& baseStyleName) : QProxyStyle(baseStyleName) {}

int ScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent:
        return barExtent;
    case PM_ScrollBarSliderMin:
        return handleMinimumLength;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ScrollBarStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                     SubControl subControl, const QWidget* widget) const {
    const QStyleOptionSlider* slider = sliderOption(option);
    if (control != CC_ScrollBar || slider == nullptr) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const QRect bar = slider->rect;
    const QRect handle = scrollHandleRect(*slider);
    const bool horizontal = slider->orientation == Qt::Horizontal;
    switch (subControl) {
    case SC_ScrollBarGroove:
        return bar;
    case SC_ScrollBarSlider:
        return handle;
    case SC_ScrollBarSubPage:
        if (handle.isEmpty()) {
            return {};
        }
        return horizontal ? QRect(bar.left(), bar.top(), handle.left() - bar.left(), bar.height())
                          : QRect(bar.left(), bar.top(), bar.width(), handle.top() - bar.top());
    case SC_ScrollBarAddPage:
        if (handle.isEmpty()) {
            return {};
        }
        return horizontal
                   ? QRect(handle.right() + 1, bar.top(), bar.right() - handle.right(), bar.height())
                   : QRect(bar.left(), handle.bottom() + 1, bar.width(), bar.bottom() - handle.bottom());
    default:
        // No arrow buttons, no first/last buttons.
        return {};
    }
}

void ScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                        QPainter* painter, const QWidget* widget) const {
    const QStyleOptionSlider* slider = sliderOption(option);
    if (control != CC_ScrollBar || slider == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const QRect handle = scrollHandleRect(*slider);
    if (handle.isEmpty()) {
        return;
    }
    const bool horizontal = slider->orientation == Qt::Horizontal;
    const QRectF shape =
        QRectF(handle).adjusted(horizontal ? 0 : scrollHandleInset, horizontal ? scrollHandleInset : 0,
                                horizontal ? 0 : -scrollHandleInset, horizontal ? -scrollHandleInset : 0);
    const bool dragged =
        (slider->state & State_Sunken) != 0 && (slider->activeSubControls & SC_ScrollBarSlider) != 0;
    const bool hovered = (slider->state & State_MouseOver) != 0;
    const qreal radius = std::min(shape.width(), shape.height()) / 2.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(
        withOpacity(kelvorGray(), dragged || hovered ? scrollHandleActiveOpacity : scrollHandleOpacity));
    painter->drawRoundedRect(shape, radius, radius);
    painter->restore();
}

void ScrollBarStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
        // The track is transparent: what lies under the bar shows through.
        bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
        bar->setAttribute(Qt::WA_Hover, true);
    }
}

void applyDesignStyle() {
    QApplication::setStyle(new ScrollBarStyle(QApplication::style()->name()));
    // After the style, which brings its own palette.
    QApplication::setPalette(kelvorAccentPalette(QApplication::palette()));
}

} // namespace kelvor::app
