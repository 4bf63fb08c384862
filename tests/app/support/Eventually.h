#pragma once

#include "support/Deadline.h"

#include <QTest>
#include <utility>

namespace kelvor::testing {

// The suite's one deadline (support/Deadline.h), as Qt's waits take it.
inline constexpr int eventuallyMilliseconds =
    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline).count());

// Runs the event loop until `condition` holds; false once the deadline passes.
template <class Condition> bool eventually(Condition&& condition) {
    return QTest::qWaitFor(std::forward<Condition>(condition), eventuallyMilliseconds);
}

} // namespace kelvor::testing
