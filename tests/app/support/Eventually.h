#pragma once

#include <QTest>
#include <utility>

namespace kelvor::testing {

// How long a test waits for what it expects to happen. A deadline, not a
// pause: a passing test returns the moment its condition holds. It stands far
// above what any step takes on a loaded machine under the sanitizers (where a
// step of milliseconds alone can take many seconds), so it only ends a test
// that fails anyway.
inline constexpr int eventuallyMilliseconds = 120'000;

// Runs the event loop until `condition` holds; false once the deadline passes.
template <class Condition> bool eventually(Condition&& condition) {
    return QTest::qWaitFor(std::forward<Condition>(condition), eventuallyMilliseconds);
}

} // namespace kelvor::testing
