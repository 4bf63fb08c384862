#include "runtime/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace kelvor {

namespace {

constexpr int lowestNiceness = 19;

} // namespace

void lowerCurrentThreadPriority() noexcept {
    thread_local bool lowered = false;
    if (lowered) {
        return;
    }
    lowered = true;
    const int now = currentThreadNiceness();
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()),
                        std::min(now + backgroundNiceness, lowestNiceness));
}

int currentThreadNiceness() noexcept {
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return niceness == -1 && errno != 0 ? 0 : niceness;
}

} // namespace kelvor
