#pragma once

#include <QAbstractButton>
#include <QColor>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace kelvor::app {

class MeetingSymbol;

// The frame every meeting card shares: the whole card is one button; a row
// (spacing 14, padded 16) of a 44 × 44 icon tile (radius 10), a text column,
// a flexible gap and a chevron; behind it a rounded rectangle (radius 12)
// outlined 1 with `kelvorNavy`. Subclasses fill the tile and the column and
// choose the fill and outline per state. Hover changes only fills and
// opacities, never the layout. Main thread only.
class MeetingCardChrome : public QAbstractButton {
    Q_OBJECT

public:
    [[nodiscard]] bool isHovered() const { return hovered_; }
    [[nodiscard]] QWidget& iconTile() const { return *tile_; }
    [[nodiscard]] const MeetingSymbol& chevron() const { return *chevron_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // `tracksHover`: the card follows the pointer itself (else its holder sets it).
    MeetingCardChrome(Qt::Alignment rowAlignment, bool tracksHover, QWidget* parent);

    void setHovered(bool hovered);
    void setTileFill(const QColor& fill);
    [[nodiscard]] QVBoxLayout& column() const { return *column_; }
    [[nodiscard]] QBoxLayout& tileLayout() const;

    [[nodiscard]] virtual QColor fillColor() const;
    [[nodiscard]] virtual QColor outlineColor() const;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    // A text of the column: plain text, leading-aligned, wrapping.
    static QLabel* makeLabel(qreal size, int weight, const QColor& color, QWidget* parent);

private:
    bool tracksHover_;
    bool hovered_ = false;
    QWidget* tile_;
    QVBoxLayout* column_;
    MeetingSymbol* chevron_;
};

} // namespace kelvor::app
