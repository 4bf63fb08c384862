#pragma once

#include <optional>

namespace kelvor::app {

// The time every clock-driven chat animation reads (wave bars, shimmer,
// spinning ring): seconds since 2001-01-01 00:00:00 UTC. Views compute their
// motion from it alone, so every instance on screen moves in step and a view
// shown later continues the motion rather than starting it. Main thread only.
namespace AnimationClock {

double now();

// Freezes the clock at `seconds` (screenshots, tests); nullopt lets it run.
void freezeAt(std::optional<double> seconds);

} // namespace AnimationClock

} // namespace kelvor::app
