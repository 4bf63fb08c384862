#include "design/ToolTipName.h"

#include <QWidget>

namespace kelvor::app {

void setToolTipAndName(QWidget& control, const QString& tip) {
    control.setToolTip(tip);
    control.setAccessibleName(tip);
}

} // namespace kelvor::app
