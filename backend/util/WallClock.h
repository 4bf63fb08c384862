#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace kelvor {

// The application's notion of "now" on the calendar (UTC). Distinct from the
// runtime's steady clock: this one stamps data, it never times waits.
class WallClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    WallClock() = default;
    WallClock(const WallClock&) = delete;
    WallClock& operator=(const WallClock&) = delete;
    virtual ~WallClock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;
};

// The system's real-time clock.
class SystemWallClock final : public WallClock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until it is set or advanced (tests).
class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(TimePoint start) : now_(start) {}

    [[nodiscard]] TimePoint now() const override;
    void set(TimePoint time);
    void advance(std::chrono::system_clock::duration by);

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

// One shared system clock for callers that are not handed a clock.
std::shared_ptr<const WallClock> systemWallClock();

} // namespace kelvor
