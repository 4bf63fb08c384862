#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace kelvor::app {

// Where the sidebar's floating menus go, in the coordinates of the layer
// that shows them.
namespace menuPlacement {

inline constexpr int rowMenuWidth = 158;
inline constexpr int rowMenuGap = 4;
inline constexpr int bottomMenuGap = 6;

// A chat row's options menu, 158 wide: its right edge on the row's right
// edge, never left of the section, inside a section at least 158 wide,
// 4 below the row. `row` is in the section's coordinates, `sectionWidth` W.
QPoint rowMenuOrigin(int sectionWidth, const QRect& row);

// A bottom pill's menu: its left edge on the pill's, its bottom edge 6 above
// the pill's top.
QPoint bottomMenuOrigin(const QRect& pill, const QSize& menu);

} // namespace menuPlacement
} // namespace kelvor::app
