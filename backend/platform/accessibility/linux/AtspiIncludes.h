#pragma once

// libatspi's headers predate our warning policy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <atspi/atspi.h>
#pragma GCC diagnostic pop
