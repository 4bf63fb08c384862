#pragma once

#include <chrono>

namespace kelvor::testing {

// How long a test waits for what it expects to happen. A deadline, not a
// pause: a passing test returns the moment its condition holds. It stands far
// above what any step takes on a loaded machine under the sanitizers (where a
// step of milliseconds alone can take many seconds), so it only ends a test
// that fails anyway. The test scripts beside this file read the figure here.
inline constexpr std::chrono::seconds deadline{120};

} // namespace kelvor::testing
