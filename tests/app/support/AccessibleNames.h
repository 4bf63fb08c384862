#pragma once

#include <QStringList>

class QWidget;

namespace kelvor::testing {

// What assistive technology reads of this process's own widgets: Qt's
// accessibility interfaces, which its AT-SPI bridge hands to screen readers
// as they are. Main thread only.

// The controls a person can operate (buttons, switches, check boxes, menus,
// tabs, links, editable fields …) showing under `root` whose accessible name
// is empty or blank, each described as "role Class 'objectName' at x,y w×h
// (tooltip …)" for a failure message.
[[nodiscard]] QStringList unnamedControls(QWidget& root);

// The same over every visible top-level window (menus and floating panels too).
[[nodiscard]] QStringList unnamedControlsOnScreen();

} // namespace kelvor::testing
