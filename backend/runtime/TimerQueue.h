#pragma once

#include "runtime/Clock.h"
#include "runtime/Task.h"
#include "runtime/TaskContext.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvor {

// Actions to run at points in time on a Clock, earliest first; timers due at
// the same time fire in the order they were scheduled. Each action runs with
// the TaskContext of the code that scheduled it. After start() a thread of the
// queue's own fires them; runDue() fires the due ones on the calling thread.
// An action that throws is logged (category "runtime.timers") and the queue goes
// on with its other timers; a repeating one keeps its schedule.
// The owner destroys the queue from outside its actions.
class TimerQueue {
public:
    using TimerID = std::uint64_t;

    explicit TimerQueue(std::shared_ptr<Clock> clock = Clock::steady());
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    TimerID schedule(Clock::Duration delay, std::function<void()> action);
    TimerID scheduleAt(Clock::TimePoint deadline, std::function<void()> action);
    // Fires every `interval`, the first time one interval from now.
    TimerID scheduleRepeating(Clock::Duration interval, std::function<void()> action);

    // Removes a timer that has not fired yet (for a repeating one: its next
    // firing). Returns false when there is no such timer; an action already
    // running is not interrupted.
    bool cancel(TimerID id);

    [[nodiscard]] std::size_t pendingCount() const;
    // When the earliest timer is due; none without timers.
    [[nodiscard]] std::optional<Clock::TimePoint> nextDeadline() const;
    [[nodiscard]] const std::shared_ptr<Clock>& clock() const noexcept { return clock_; }

    // Starts the queue's thread. Does nothing when running or stopped.
    void start();
    // Final: no action fires afterwards. Waits for a running action to end
    // (unless called from an action, which cannot wait for itself).
    void stop();

    // Fires every timer due now, in order, on the calling thread; returns how many fired.
    std::size_t runDue();

private:
    struct Timer {
        TimerID id;
        Clock::Duration interval; // zero: fires once
        std::function<void()> action;
        TaskContext context;
    };
    using Key = std::pair<Clock::TimePoint, std::uint64_t>;

    TimerID insertLocked(Clock::TimePoint deadline, Clock::Duration interval, std::function<void()> action);
    void run(std::stop_token stop);

    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<Key, Timer> timers_;
    std::uint64_t nextSequence_ = 0;
    TimerID nextID_ = 1;
    std::uint64_t generation_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::thread::id workerID_;
    std::mutex joinMutex_; // serialises joining; stop() never holds mutex_ with it
    Task worker_;
};

} // namespace kelvor
