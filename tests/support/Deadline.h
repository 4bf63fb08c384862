#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace kelvor::testing {

// How long a test waits for what it expects to happen. A deadline, not a
// pause: a passing test goes on the moment its condition holds. It stands far
// above what any step takes on a loaded machine under the sanitizers, so it
// only ends a test that fails anyway. The interface tests share it
// (tests/app/support/Eventually.h runs the event loop against it).
inline constexpr std::chrono::milliseconds eventuallyDeadline{120'000};

// Looks at a condition that other threads or processes bring about until it
// holds; false once the deadline passes.
template <class Condition> bool pollUntil(Condition&& condition) {
    const auto until = std::chrono::steady_clock::now() + eventuallyDeadline;
    while (!std::forward<Condition>(condition)()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kelvor::testing
