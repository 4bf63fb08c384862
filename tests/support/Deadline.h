#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace kelvor::testing {

// How long a test waits for what it expects to happen. A deadline, not a
// pause: a passing test returns the moment its condition holds. It stands far
// above what any step takes on a loaded machine under the sanitizers (where a
// step of milliseconds alone can take many seconds), so it only ends a test
// that fails anyway. The test scripts beside this file read the figure here.
inline constexpr std::chrono::seconds deadline{120};

// Looks at a condition that other threads or processes bring about until it
// holds; false once the deadline passes.
template <class Condition> bool pollUntil(Condition&& condition) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!std::forward<Condition>(condition)()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kelvor::testing
