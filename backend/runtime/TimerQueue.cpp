#include "runtime/TimerQueue.h"

#include "runtime/Log.h"

#include <algorithm>
#include <exception>

namespace kelvor {

TimerQueue::TimerQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

TimerQueue::~TimerQueue() {
    stop();
}

TimerQueue::TimerID TimerQueue::schedule(Clock::Duration delay, std::function<void()> action) {
    return scheduleAt(clock_->now() + delay, std::move(action));
}

TimerQueue::TimerID TimerQueue::scheduleAt(Clock::TimePoint deadline, std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    return insertLocked(deadline, Clock::Duration::zero(), std::move(action));
}

TimerQueue::TimerID TimerQueue::scheduleRepeating(Clock::Duration interval, std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    return insertLocked(clock_->now() + interval, std::max(interval, Clock::Duration(1)), std::move(action));
}

TimerQueue::TimerID TimerQueue::insertLocked(Clock::TimePoint deadline, Clock::Duration interval,
                                             std::function<void()> action) {
    const TimerID id = nextID_++;
    timers_.emplace(Key{deadline, nextSequence_++},
                    Timer{id, interval, std::move(action), TaskContext::current()});
    ++generation_;
    changed_.notify_all();
    return id;
}

bool TimerQueue::cancel(TimerID id) {
    const std::lock_guard lock(mutex_);
    const auto found =
        std::ranges::find_if(timers_, [id](const auto& entry) { return entry.second.id == id; });
    if (found == timers_.end()) {
        return false;
    }
    timers_.erase(found);
    ++generation_;
    changed_.notify_all();
    return true;
}

std::size_t TimerQueue::pendingCount() const {
    const std::lock_guard lock(mutex_);
    return timers_.size();
}

std::optional<Clock::TimePoint> TimerQueue::nextDeadline() const {
    const std::lock_guard lock(mutex_);
    if (timers_.empty()) {
        return std::nullopt;
    }
    return timers_.begin()->first.first;
}

std::size_t TimerQueue::runDue() {
    std::size_t fired = 0;
    for (;;) {
        std::function<void()> action;
        TaskContext context;
        {
            const std::lock_guard lock(mutex_);
            if (stopped_ || timers_.empty()) {
                return fired;
            }
            const auto first = timers_.begin();
            const Clock::TimePoint deadline = first->first.first;
            if (deadline > clock_->now()) {
                return fired;
            }
            Timer timer = std::move(first->second);
            timers_.erase(first);
            context = timer.context;
            if (timer.interval > Clock::Duration::zero()) {
                // The next firing is in place before the action runs, so the
                // action (or anyone) can cancel it. A queue that fell behind
                // skips the missed firings instead of firing them in a burst.
                Clock::TimePoint next = deadline + timer.interval;
                if (next <= clock_->now()) {
                    next = clock_->now() + timer.interval;
                }
                action = timer.action;
                timers_.emplace(Key{next, nextSequence_++}, std::move(timer));
                ++generation_;
            } else {
                action = std::move(timer.action);
            }
        }
        const TaskContext::Scope scope(std::move(context));
        // One failing action must not take the queue, or the other timers, down with it.
        try {
            action();
        } catch (const std::exception& error) {
            Log::category("runtime.timers")->error("a timer action failed: {}", error.what());
        } catch (...) {
            Log::category("runtime.timers")->error("a timer action failed with a non-standard exception");
        }
        ++fired;
    }
}

void TimerQueue::start() {
    const std::lock_guard lock(mutex_);
    if (started_ || stopped_) {
        return;
    }
    started_ = true;
    const std::lock_guard joinLock(joinMutex_);
    worker_ = spawn([this](std::stop_token stop) { run(stop); });
    workerID_ = worker_.id();
}

void TimerQueue::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        runDue();
        std::unique_lock lock(mutex_);
        if (stopped_) {
            return;
        }
        const std::uint64_t seen = generation_;
        const Clock::TimePoint deadline =
            timers_.empty() ? Clock::TimePoint::max() : timers_.begin()->first.first;
        clock_->waitUntil(lock, changed_, deadline, stop, [&] { return stopped_ || generation_ != seen; });
    }
}

void TimerQueue::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
        if (workerID_ == std::this_thread::get_id()) {
            return; // called by an action: the worker ends once the action returns
        }
    }
    const std::lock_guard joinLock(joinMutex_);
    worker_.stopAndJoin();
}

} // namespace kelvor
