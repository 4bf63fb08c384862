#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kelvor {

// Monotonic time for timers, sleeps and keep-alives. Production code uses
// Clock::steady(); tests use ManualClock and advance it themselves.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;

    // Waits on `condition` (with `lock` held on entry and on return) until
    // `ready` holds, `deadline` has passed on this clock, or `stop` fires.
    // Returns ready(). As with any condition wait the lock may be released in
    // between, so `ready` must read state guarded by the lock. TimePoint::max()
    // waits without a deadline.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                           TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) = 0;

    // Returns once `deadline` has passed; throws CancelledError when `stop`
    // fires first (or had fired).
    void sleepUntil(TimePoint deadline, std::stop_token stop);
    void sleepFor(Duration duration, std::stop_token stop);

    // The process's real steady clock.
    [[nodiscard]] static std::shared_ptr<Clock> steady();
};

class SteadyClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                   TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) override;
};

// A clock that moves only when told to. Threads waiting on it wake when
// advance() carries the time past their deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{}) noexcept : now_(start.time_since_epoch().count()) {}

    [[nodiscard]] TimePoint now() const override { return TimePoint(Duration(now_.load())); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                   TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) override;

    void advance(Duration duration);

    // How many threads are waiting on this clock right now.
    [[nodiscard]] std::size_t waiterCount() const;
    // Blocks until at least `count` threads are waiting on this clock, so a
    // test can advance time knowing a sleeper has armed its deadline.
    void awaitWaiters(std::size_t count) const;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable_any* condition;
    };

    std::atomic<Duration::rep> now_;
    mutable std::mutex waitersMutex_;
    mutable std::condition_variable waitersChanged_;
    std::vector<std::shared_ptr<Waiter>> waiters_;
};

} // namespace kelvor
