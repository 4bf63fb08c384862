#include "chat/components/KelvorHoverIconButton.h"

#include "design/Motion.h"
#include "design/Palette.h"
#include "design/SoftShadow.h"
#include "design/Symbols.h"
#include "design/TextStyles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace kelvor::app {

namespace {

constexpr std::chrono::milliseconds hoverDuration{160};
constexpr qreal hoverScale = 1.06;
constexpr qreal bubbleRise = 38;
constexpr qreal bubbleSink = 6;
constexpr qreal bubbleShadowMargin = 8;

QColor mix(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(lerp(from.redF(), to.redF())),
                            static_cast<float>(lerp(from.greenF(), to.greenF())),
                            static_cast<float>(lerp(from.blueF(), to.blueF())),
                            static_cast<float>(lerp(from.alphaF(), to.alphaF())));
}

} // namespace

// The floating bubble above a hovered button: its text at 11 medium in
// `kelvorNavy` on a white capsule with a soft shadow and a faint outline,
// never wrapped. It takes no mouse events.
class HoverTooltipBubble final : public QWidget {
public:
    HoverTooltipBubble(const QString& text, QWidget* window) : QWidget(window) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFont(kelvorFont(11, QFont::Medium));
        setText(text);
    }

    void setText(const QString& text) {
        text_ = text;
        setAccessibleName(text_);
        const QFontMetricsF metrics(font());
        capsule_ = QSizeF(std::ceil(metrics.horizontalAdvance(text_)) + 16, std::ceil(metrics.height()) + 8);
        resize(static_cast<int>(capsule_.width() + 2 * bubbleShadowMargin),
               static_cast<int>(capsule_.height() + 2 * bubbleShadowMargin));
        update();
    }
    [[nodiscard]] const QString& text() const { return text_; }
    [[nodiscard]] QSizeF capsuleSize() const { return capsule_; }
    void setOpacity(qreal opacity) {
        if (opacity != opacity_) {
            opacity_ = opacity;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity_);
        const QRectF shape(QPointF(bubbleShadowMargin, bubbleShadowMargin), capsule_);
        const qreal radius = shape.height() / 2;
        paintSoftShadow(painter, shape, radius, withOpacity(kelvorNavy(), 0.12), 6, QPointF(0, 2));
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        painter.fillPath(path, Qt::white);
        painter.setPen(QPen(withOpacity(kelvorNavy(), 0.1), 1));
        painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        painter.setFont(font());
        painter.setPen(kelvorNavy());
        painter.drawText(shape, Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QSizeF capsule_;
    qreal opacity_ = 0;
};

namespace {

// The button stays an enabled widget, so the pointing hand shows over it
// even when its look is disabled (the window system gives a disabled
// widget its parent's cursor); the accessibility bus still reads it as a
// disabled button, with its label as its name and a press action only while
// it is enabled.
class HoverIconButtonAccessible final : public QAccessibleWidget {
public:
    explicit HoverIconButtonAccessible(KelvorHoverIconButton& button)
        : QAccessibleWidget(&button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = !button().look().isEnabled;
        state.focusable = false;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name ? button().look().accessibilityLabel : QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override {
        return button().look().isEnabled ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && button().look().isEnabled) {
            button().click();
        }
    }

private:
    KelvorHoverIconButton& button() const { return *static_cast<KelvorHoverIconButton*>(widget()); }
};

QAccessibleInterface* hoverIconButtonAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(KelvorHoverIconButton::staticMetaObject.className())) {
        if (auto* button = qobject_cast<KelvorHoverIconButton*>(object)) {
            return new HoverIconButtonAccessible(*button);
        }
    }
    return nullptr;
}

} // namespace

KelvorHoverIconButton::KelvorHoverIconButton(QWidget* parent) : KelvorHoverIconButton(Look{}, {}, parent) {}

KelvorHoverIconButton::KelvorHoverIconButton(Look look, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    static const bool accessible = [] {
        QAccessible::installFactory(&hoverIconButtonAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    animation_.setDuration(static_cast<int>(hoverDuration.count()));
    animation_.setEasingCurve(kelvorEaseOut());
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        followHoverLook();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (look_.isEnabled && action_) {
            action_();
        }
    });
    setLook(std::move(look));
}

KelvorHoverIconButton::~KelvorHoverIconButton() {
    delete bubble_.data();
}

void KelvorHoverIconButton::setLook(Look look) {
    if (look == look_ && !look_.systemName.isEmpty()) {
        return;
    }
    const bool wasShowing = showsHoverLook();
    look_ = std::move(look);
    setAccessibleName(look_.accessibilityLabel);
    setToolTip(look_.accessibilityLabel);
    if (wasShowing != showsHoverLook()) {
        // Only hovering animates; a state change swaps the look at once.
        animation_.stop();
        progress_ = showsHoverLook() ? 1 : 0;
    }
    if (bubble_ && look_.hoverTooltip) {
        bubble_->setText(*look_.hoverTooltip);
    }
    followHoverLook();
}

QColor KelvorHoverIconButton::tileColor() const {
    const QColor hover = look_.hoverBackground.value_or(withOpacity(look_.background, 0.88));
    return mix(look_.background, hover, look_.isEnabled ? progress_ : 0);
}

qreal KelvorHoverIconButton::tileScale() const {
    return 1 + (hoverScale - 1) * (look_.isEnabled ? progress_ : 0);
}

QRectF KelvorHoverIconButton::tileRect() const {
    return QRectF(margin, margin, tileSide, tileSide);
}

QWidget* KelvorHoverIconButton::tooltipBubble() const {
    return bubble_ && bubble_->isVisible() ? bubble_.data() : nullptr;
}

qreal KelvorHoverIconButton::symbolSize() const {
    return look_.shape.kind == Shape::Kind::circle ? 13 : 11;
}

QSize KelvorHoverIconButton::sizeHint() const {
    return {tileSide + 2 * margin, tileSide + 2 * margin};
}

void KelvorHoverIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look_.isEnabled ? 1.0 : 0.55);
    const QRectF tile = tileRect();
    painter.translate(tile.center());
    painter.scale(tileScale(), tileScale());
    painter.translate(-tile.center());
    QPainterPath path;
    if (look_.shape.kind == Shape::Kind::circle) {
        path.addEllipse(tile);
    } else {
        path.addRoundedRect(tile, look_.shape.cornerRadius, look_.shape.cornerRadius);
    }
    painter.fillPath(path, tileColor());
    const qreal side = symbolSize();
    const QRectF symbol(tile.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    paintKelvorSymbol(painter, look_.systemName, symbol, look_.foreground);
}

void KelvorHoverIconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void KelvorHoverIconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void KelvorHoverIconButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    hovered_ = false;
    animation_.stop();
    progress_ = 0;
    followHoverLook();
}

void KelvorHoverIconButton::moveEvent(QMoveEvent* event) {
    QAbstractButton::moveEvent(event);
    placeBubble();
}

bool KelvorHoverIconButton::hitButton(const QPoint& pos) const {
    return look_.isEnabled && tileRect().contains(pos);
}

void KelvorHoverIconButton::setHovered(bool hovered) {
    if (hovered_ == hovered) {
        return;
    }
    const bool wasShowing = showsHoverLook();
    hovered_ = hovered;
    if (wasShowing != showsHoverLook()) {
        retarget(animation_, progress_, showsHoverLook() ? 1 : 0);
    }
}

void KelvorHoverIconButton::followHoverLook() {
    const bool wantsBubble = look_.hoverTooltip.has_value() && look_.isEnabled && progress_ > 0;
    if (bubble_ && bubble_->parentWidget() != window()) {
        delete bubble_.data(); // the button moved to another window
    }
    if (wantsBubble && !bubble_ && window() != this) {
        bubble_ = new HoverTooltipBubble(*look_.hoverTooltip, window());
    }
    if (bubble_) {
        if (wantsBubble) {
            bubble_->setOpacity(progress_);
            placeBubble();
            bubble_->raise();
            bubble_->show();
        } else {
            bubble_->hide();
        }
    }
    update();
}

void KelvorHoverIconButton::placeBubble() {
    if (!bubble_ || bubble_->parentWidget() == nullptr) {
        return;
    }
    const QRectF tile = tileRect();
    const QPoint tileTop = mapTo(bubble_->parentWidget(),
                                 QPoint(static_cast<int>(tile.center().x()), static_cast<int>(tile.top())));
    const QSizeF capsule = bubble_->capsuleSize();
    const qreal sink = bubbleSink * (1 - progress_);
    bubble_->move(static_cast<int>(std::round(tileTop.x() - capsule.width() / 2 - bubbleShadowMargin)),
                  static_cast<int>(std::round(tileTop.y() - bubbleRise + sink - bubbleShadowMargin)));
}

} // namespace kelvor::app
