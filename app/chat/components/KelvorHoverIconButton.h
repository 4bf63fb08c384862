#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QVariantAnimation>
#include <functional>
#include <optional>

namespace kelvor::app {

class HoverTooltipBubble;

// The composer's small icon button: a 30 × 30 tile (a circle or a rounded
// square) holding a design symbol. While hovered and enabled the tile takes
// `hoverBackground` (else `background` at 0.88), grows to 1.06 and shows a
// bubble with `hoverTooltip` 38 above its top; disabled it is drawn at 0.55
// and ignores clicks. The pointing hand shows over it either way (so the
// widget itself stays enabled), and the accessible name and the delayed
// tooltip are `accessibilityLabel`; the accessibility bus reads the look's
// enabled state. The bubble
// floats in the window, above sibling views, and never takes the mouse.
// Main thread only.
class KelvorHoverIconButton final : public QAbstractButton {
    Q_OBJECT

public:
    struct Shape {
        enum class Kind { roundedRect, circle };
        Kind kind = Kind::circle;
        qreal cornerRadius = 0;

        static Shape roundedRect(qreal radius) { return {Kind::roundedRect, radius}; }
        static Shape circle() { return {Kind::circle, 0}; }
        friend bool operator==(const Shape&, const Shape&) = default;
    };

    struct Look {
        QString systemName;
        QString accessibilityLabel;
        std::optional<QString> hoverTooltip;
        bool isEnabled = true;
        Shape shape;
        QColor foreground;
        QColor background;
        std::optional<QColor> hoverBackground;

        friend bool operator==(const Look&, const Look&) = default;
    };

    static constexpr int tileSide = 30;
    // The widget leaves room around the tile for its 1.06 enlargement.
    static constexpr int margin = 1;

    explicit KelvorHoverIconButton(QWidget* parent = nullptr);
    KelvorHoverIconButton(Look look, std::function<void()> action, QWidget* parent = nullptr);
    ~KelvorHoverIconButton() override;

    // Replaces every field at once (an equal look changes nothing); the hover state stays.
    void setLook(Look look);
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    [[nodiscard]] const Look& look() const { return look_; }

    [[nodiscard]] bool isHovered() const { return hovered_; }
    // Hover progress 0…1 as drawn now (0.16 s, easing out).
    [[nodiscard]] qreal hoverProgress() const { return progress_; }
    // The tile's fill and scale as drawn now.
    [[nodiscard]] QColor tileColor() const;
    [[nodiscard]] qreal tileScale() const;
    [[nodiscard]] QRectF tileRect() const;
    // The bubble while it is shown (or fading out), else nullptr.
    [[nodiscard]] QWidget* tooltipBubble() const;
    // The symbol's size: 13 in a circle, 11 in a rounded square.
    [[nodiscard]] qreal symbolSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    [[nodiscard]] bool showsHoverLook() const { return hovered_ && look_.isEnabled; }
    void setHovered(bool hovered);
    void followHoverLook();
    void placeBubble();

    Look look_;
    std::function<void()> action_;
    bool hovered_ = false;
    qreal progress_ = 0;
    QVariantAnimation animation_;
    QPointer<HoverTooltipBubble> bubble_;
};

} // namespace kelvor::app
