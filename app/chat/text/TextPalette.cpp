#include "chat/text/TextPalette.h"

namespace kelvor::app {

const QColor& kelvorCodeText() {
    static const QColor color(171, 178, 191);
    return color;
}

} // namespace kelvor::app
