#include "coordinator/LiveSummaryThrottle.h"

namespace kelvor::app {

LiveSummaryThrottle::Decision LiveSummaryThrottle::receive(std::string pipelineID, std::string summary,
                                                           Clock::TimePoint now) {
    pending_ = Pending{std::move(pipelineID), std::move(summary)};
    if (lastFlush_ && now - *lastFlush_ < interval) {
        if (flushScheduled_) {
            return {Decision::Kind::alreadyScheduled, {}};
        }
        flushScheduled_ = true;
        return {Decision::Kind::scheduleFlush, interval - (now - *lastFlush_)};
    }
    return {Decision::Kind::flushNow, {}};
}

std::optional<LiveSummaryThrottle::Pending> LiveSummaryThrottle::take(Clock::TimePoint now) {
    if (!pending_) {
        return std::nullopt;
    }
    std::optional<Pending> taken = std::move(pending_);
    pending_.reset();
    lastFlush_ = now;
    return taken;
}

} // namespace kelvor::app
