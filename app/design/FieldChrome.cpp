#include "design/FieldChrome.h"

#include "design/Motion.h"
#include "design/Palette.h"
#include "design/TextStyles.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace kelvor::app {
namespace {

// QLineEdit keeps a margin of its own around the text (2 across, 1 down).
constexpr int lineEditOwnHorizontalMargin = 2;
constexpr int lineEditOwnVerticalMargin = 1;

QColor mix(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

KelvorFieldChrome& KelvorFieldChrome::apply(QLineEdit& field) {
    return *new KelvorFieldChrome(field);
}

KelvorFieldChrome::KelvorFieldChrome(QLineEdit& field) : QObject(&field), field_(field) {
    field_.setFrame(false);
    field_.setFont(kelvorFont(fontSize));
    field_.setTextMargins(
        horizontalInset - lineEditOwnHorizontalMargin, verticalInset - lineEditOwnVerticalMargin,
        horizontalInset - lineEditOwnHorizontalMargin, verticalInset - lineEditOwnVerticalMargin);
    field_.setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field_.palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, kelvorNavy());
    palette.setColor(QPalette::PlaceholderText, kelvorGray());
    palette.setColor(QPalette::Highlight, withOpacity(kelvorBlue(), 0.25));
    palette.setColor(QPalette::HighlightedText, kelvorNavy());
    field_.setPalette(palette);

    animation_.setDuration(static_cast<int>(motion::focusRing.count()));
    animation_.setEasingCurve(kelvorEaseOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        field_.update();
    });
    isFocused_ = field_.hasFocus();
    progress_ = isFocused_ ? 1.0 : 0.0;
    field_.installEventFilter(this);
}

bool KelvorFieldChrome::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &field_) {
        switch (event->type()) {
        case QEvent::FocusIn:
            setFocused(true);
            break;
        case QEvent::FocusOut:
            setFocused(false);
            break;
        case QEvent::Paint:
            paintChrome(); // underneath; the field draws its text on top
            break;
        default:
            break;
        }
    }
    return false;
}

void KelvorFieldChrome::setFocused(bool focused) {
    if (focused == isFocused_) {
        return;
    }
    isFocused_ = focused;
    retarget(animation_, progress_, focused ? 1.0 : 0.0);
}

void KelvorFieldChrome::paintChrome() {
    QPainter painter(&field_);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = 1.0 + 0.5 * progress_;
    const QColor stroke = mix(withOpacity(kelvorNavy(), 0.08), kelvorBlue(), progress_);
    // The outline is stroked on the shape's edge: half of it falls outside,
    // so the shape is inset by half the widest ring to keep it in view.
    const QRectF shape = QRectF(field_.rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(path, kelvorMist());
    painter.strokePath(path, QPen(stroke, width));
}

} // namespace kelvor::app
