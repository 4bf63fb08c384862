#include "util/WallClock.h"

namespace kelvor {

WallClock::TimePoint ManualWallClock::now() const {
    const std::scoped_lock lock(mutex_);
    return now_;
}

void ManualWallClock::set(TimePoint time) {
    const std::scoped_lock lock(mutex_);
    now_ = time;
}

void ManualWallClock::advance(std::chrono::system_clock::duration by) {
    const std::scoped_lock lock(mutex_);
    now_ += by;
}

std::shared_ptr<const WallClock> systemWallClock() {
    static const auto clock = std::make_shared<const SystemWallClock>();
    return clock;
}

} // namespace kelvor
