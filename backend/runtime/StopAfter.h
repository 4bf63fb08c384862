#pragma once

#include "runtime/TimerQueue.h"

#include <optional>
#include <stop_token>

namespace kelvor {

// Requests `source`'s stop once `delay` has passed on the queue's clock, unless
// this guard ends first (its timer is then cancelled). No delay: nothing is
// armed; a delay of zero or less stops at once, on the calling thread. The
// queue must outlive the guard. Thread-safe as TimerQueue is.
class StopAfter {
public:
    StopAfter(TimerQueue& timers, std::optional<Clock::Duration> delay, std::stop_source source)
        : timers_(timers) {
        if (delay && *delay <= Clock::Duration::zero()) {
            source.request_stop();
        } else if (delay) {
            timer_ = timers_.schedule(*delay, [source]() mutable { source.request_stop(); });
        }
    }
    StopAfter(const StopAfter&) = delete;
    StopAfter& operator=(const StopAfter&) = delete;
    ~StopAfter() {
        if (timer_) {
            timers_.cancel(*timer_);
        }
    }

private:
    TimerQueue& timers_;
    std::optional<TimerQueue::TimerID> timer_;
};

} // namespace kelvor
