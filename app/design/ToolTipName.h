#pragma once

#include <QString>

class QWidget;

namespace kelvor::app {

// An icon-only control's tooltip is also its name: assistive technology reads
// a control's name, not its tooltip, and would announce an unnamed button.
void setToolTipAndName(QWidget& control, const QString& tip);

} // namespace kelvor::app
