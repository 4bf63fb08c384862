#include "shell/sidebar/MenuPlacement.h"

#include <algorithm>

namespace kelvor::app::menuPlacement {

QPoint rowMenuOrigin(int sectionWidth, const QRect& row) {
    // QRect's right() is the last pixel inside; the row ends one further.
    const int rowMaxX = row.x() + row.width();
    const int x = std::min(std::max(sectionWidth - rowMenuWidth, 0), std::max(rowMaxX - rowMenuWidth, 0));
    return {x, row.y() + row.height() + rowMenuGap};
}

QPoint bottomMenuOrigin(const QRect& pill, const QSize& menu) {
    return {pill.x(), pill.y() - bottomMenuGap - menu.height()};
}

} // namespace kelvor::app::menuPlacement
