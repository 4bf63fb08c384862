#pragma once

#include "support/Deadline.h"

#include <QTest>
#include <utility>

namespace kelvor::testing {

// The suite's one deadline (support/Eventually.h), for the event loop.
inline constexpr int eventuallyMilliseconds = static_cast<int>(eventuallyDeadline.count());

// Runs the event loop until `condition` holds; false once the deadline passes.
template <class Condition> bool eventually(Condition&& condition) {
    return QTest::qWaitFor(std::forward<Condition>(condition), eventuallyMilliseconds);
}

} // namespace kelvor::testing
