#include "design/PrimaryButton.h"

#include "design/Motion.h"
#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kelvor::app {
namespace {

struct Metrics {
    qreal fontSize;
    int horizontalPadding;
    int verticalPadding;
    qreal cornerRadius;
};

constexpr Metrics regular{14.0, 0, 12, 10.0};
constexpr Metrics compact{12.0, 14, 7, 8.0};

const Metrics& metricsOf(const KelvorPrimaryButtonStyle& style) {
    return style.isCompact ? compact : regular;
}

} // namespace

KelvorPrimaryButton::KelvorPrimaryButton(const QString& title, KelvorPrimaryButtonStyle style,
                                         QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    // The label is drawn as written; a button's own name would read "&" as a mnemonic marker and drop it.
    setAccessibleName(title);
    // Reached by Tab; a click leaves the keyboard focus where it was (in a field).
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    pressAnimation_.setDuration(static_cast<int>(motion::buttonPress.count()));
    pressAnimation_.setEasingCurve(kelvorEaseOut());
    connect(&pressAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressProgress_ = value.toReal();
        update();
    });
    setButtonStyle(style);
}

void KelvorPrimaryButton::setButtonStyle(KelvorPrimaryButtonStyle style) {
    style_ = style;
    setFont(kelvorFont(metricsOf(style_).fontSize, QFont::DemiBold));
    setSizePolicy(style_.isCompact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
}

QFont KelvorPrimaryButton::labelFont() const {
    return font();
}

QSize KelvorPrimaryButton::sizeHint() const {
    const Metrics& m = metricsOf(style_);
    const QFontMetrics metrics(labelFont());
    const int textWidth = metrics.horizontalAdvance(text());
    // A regular button stretches; its hint still leaves the label room.
    const int padding = style_.isCompact ? 2 * m.horizontalPadding : 2 * 14;
    return {textWidth + padding, metrics.height() + 2 * m.verticalPadding};
}

QSize KelvorPrimaryButton::minimumSizeHint() const {
    if (style_.isCompact) {
        return sizeHint();
    }
    return {0, sizeHint().height()};
}

qreal KelvorPrimaryButton::currentOpacity() const {
    if (style_.isDisabled || !isEnabled()) {
        return 0.5;
    }
    return 1.0 - 0.15 * pressProgress_;
}

qreal KelvorPrimaryButton::currentScale() const {
    return 1.0 - 0.02 * pressProgress_;
}

bool KelvorPrimaryButton::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    followPressedState();
    return handled;
}

void KelvorPrimaryButton::followPressedState() {
    const bool pressed = isDown();
    if (pressed == shownPressed_) {
        return;
    }
    shownPressed_ = pressed;
    retarget(pressAnimation_, pressProgress_, pressed ? 1.0 : 0.0);
}

void KelvorPrimaryButton::paintEvent(QPaintEvent*) {
    const Metrics& m = metricsOf(style_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(currentOpacity());
    const QRectF bounds = rect();
    const qreal scale = currentScale();
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());

    QLinearGradient gradient(bounds.topLeft(), bounds.topRight());
    gradient.setColorAt(0.0, kelvorNavy());
    gradient.setColorAt(1.0, kelvorBlue());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m.cornerRadius, m.cornerRadius);
    painter.fillPath(shape, gradient);

    painter.setFont(labelFont());
    painter.setPen(Qt::white);
    const QRectF label = bounds.adjusted(m.horizontalPadding, 0, -m.horizontalPadding, 0);
    const QString shown =
        QFontMetrics(labelFont())
            .elidedText(text(), Qt::ElideRight, static_cast<int>(std::ceil(label.width())) + 1);
    painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace kelvor::app
