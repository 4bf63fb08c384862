#pragma once

#include <QColor>

namespace kelvor::app {

// The chat text's one colour beyond the application palette (Palette.h holds
// the other eight): code text when no syntax colouring is available.
// Built once; thread-safe.
const QColor& kelvorCodeText();

} // namespace kelvor::app
