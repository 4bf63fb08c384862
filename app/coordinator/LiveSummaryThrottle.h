#pragma once

#include "runtime/Clock.h"

#include <chrono>
#include <optional>
#include <string>

namespace kelvor::app {

// Lets a streamed summary reach the screen at most once per interval: the
// first text after a quiet period at once, the newest text of a burst one
// interval after the previous flush, the texts in between never (each text is
// the whole summary so far). One pending slot for every pipeline. Pure state
// with the time passed in; not thread-safe (the coordinator's thread only).
class LiveSummaryThrottle {
public:
    static constexpr Clock::Duration interval = std::chrono::milliseconds(100);

    struct Pending {
        std::string pipelineID;
        std::string summary;
        friend bool operator==(const Pending&, const Pending&) = default;
    };

    // What the caller does after a text arrived.
    struct Decision {
        enum class Kind { flushNow, scheduleFlush, alreadyScheduled };
        Kind kind = Kind::flushNow;
        Clock::Duration delay{}; // for scheduleFlush
    };

    // Keeps the text as the pending one (replacing any other).
    Decision receive(std::string pipelineID, std::string summary, Clock::TimePoint now);
    // The scheduled flush is due: it is no longer waiting.
    void scheduledFlushFired() noexcept { flushScheduled_ = false; }
    // Takes the pending text for applying, noting the time; none when nothing waits.
    std::optional<Pending> take(Clock::TimePoint now);

    [[nodiscard]] const std::optional<Pending>& pending() const noexcept { return pending_; }
    [[nodiscard]] bool isFlushScheduled() const noexcept { return flushScheduled_; }

private:
    std::optional<Pending> pending_;
    bool flushScheduled_ = false;
    std::optional<Clock::TimePoint> lastFlush_;
};

} // namespace kelvor::app
