#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <optional>
#include <vector>

namespace kelvor::app {

// Places its items left to right at their ideal sizes, `spacing` apart, and
// wraps to a new row (`spacing` below the tallest item of the row before)
// when an item would pass the available width. The first item of a row is
// never wrapped, so an item wider than the row sits alone and overflows it.
// Main thread only, as every layout.
class FlowLayout final : public QLayout {
    Q_OBJECT

public:
    struct Arrangement {
        std::vector<QPointF> offsets; // one per item, from the top-left
        qreal width = 0;              // the proposed width itself; infinite without one
        qreal height = 0;
    };

    explicit FlowLayout(qreal spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The placement for a proposed width (none: unbounded) and the items' ideal sizes.
    [[nodiscard]] static Arrangement arrange(std::optional<qreal> proposedWidth,
                                             const std::vector<QSizeF>& sizes, qreal spacing);

    [[nodiscard]] qreal flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // One row of every item: the width the layout would like.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    [[nodiscard]] std::vector<QSizeF> itemSizes() const;

    qreal spacing_;
    QList<QLayoutItem*> items_;
};

} // namespace kelvor::app
