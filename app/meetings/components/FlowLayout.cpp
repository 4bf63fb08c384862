#include "meetings/components/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvor::app {

FlowLayout::FlowLayout(qreal spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    qDeleteAll(items_);
}

FlowLayout::Arrangement FlowLayout::arrange(std::optional<qreal> proposedWidth,
                                            const std::vector<QSizeF>& sizes, qreal spacing) {
    const qreal maxWidth = proposedWidth.value_or(std::numeric_limits<qreal>::infinity());
    Arrangement result;
    result.offsets.reserve(sizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const QSizeF& size : sizes) {
        if (x > 0 && x + size.width() > maxWidth) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        result.offsets.emplace_back(x, y);
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    result.width = maxWidth;
    result.height = y + rowHeight;
    return result;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

std::vector<QSizeF> FlowLayout::itemSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(items_.size()));
    for (const QLayoutItem* item : items_) {
        sizes.emplace_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(arrange(qreal(width), itemSizes(), spacing_).height));
}

QSize FlowLayout::sizeHint() const {
    const std::vector<QSizeF> sizes = itemSizes();
    qreal width = 0;
    for (const QSizeF& size : sizes) {
        width += size.width();
    }
    width += spacing_ * static_cast<qreal>(std::max<std::size_t>(sizes.size(), 1) - 1);
    const Arrangement row = arrange(std::nullopt, sizes, spacing_);
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(row.height))};
}

QSize FlowLayout::minimumSize() const {
    QSize widest(0, 0);
    for (const QLayoutItem* item : items_) {
        widest = widest.expandedTo(item->minimumSize());
    }
    return {widest.width(), heightForWidth(widest.width())};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QSizeF> sizes = itemSizes();
    const Arrangement placed = arrange(qreal(rect.width()), sizes, spacing_);
    for (int i = 0; i < items_.size(); ++i) {
        const QPointF offset = placed.offsets[static_cast<std::size_t>(i)];
        items_[i]->setGeometry(
            QRect(QPoint(rect.x() + static_cast<int>(offset.x()), rect.y() + static_cast<int>(offset.y())),
                  items_[i]->sizeHint()));
    }
}

} // namespace kelvor::app
