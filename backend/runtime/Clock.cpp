#include "runtime/Clock.h"

#include "runtime/CancelledError.h"

#include <algorithm>

namespace kelvor {

void Clock::sleepUntil(TimePoint deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    waitUntil(lock, condition, deadline, stop, [] { return false; });
    if (stop.stop_requested()) {
        throw CancelledError();
    }
}

void Clock::sleepFor(Duration duration, std::stop_token stop) {
    sleepUntil(now() + duration, std::move(stop));
}

std::shared_ptr<Clock> Clock::steady() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

bool SteadyClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                            TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) {
    if (deadline == TimePoint::max()) {
        return condition.wait(lock, stop, ready);
    }
    return condition.wait_until(lock, stop, deadline, ready);
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                            TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) {
    // advance() takes the clock's registry lock and then each waiter's lock, so
    // the caller's lock is never held while taking the registry lock.
    auto waiter = std::make_shared<Waiter>(Waiter{lock.mutex(), &condition});
    lock.unlock();
    {
        const std::lock_guard guard(waitersMutex_);
        waiters_.push_back(waiter);
    }
    waitersChanged_.notify_all();
    lock.lock();

    condition.wait(lock, stop, [&] { return ready() || now() >= deadline; });

    lock.unlock();
    {
        const std::lock_guard guard(waitersMutex_);
        std::erase(waiters_, waiter);
    }
    waitersChanged_.notify_all();
    lock.lock();
    return ready();
}

void ManualClock::advance(Duration duration) {
    const std::lock_guard guard(waitersMutex_);
    now_.fetch_add(duration.count());
    for (const auto& waiter : waiters_) {
        // Taking the waiter's lock orders the new time before its next check:
        // it either has not checked yet or is already waiting on the condition.
        { const std::lock_guard waiterLock(*waiter->mutex); }
        waiter->condition->notify_all();
    }
}

std::size_t ManualClock::waiterCount() const {
    const std::lock_guard guard(waitersMutex_);
    return waiters_.size();
}

void ManualClock::awaitWaiters(std::size_t count) const {
    std::unique_lock lock(waitersMutex_);
    waitersChanged_.wait(lock, [&] { return waiters_.size() >= count; });
}

} // namespace kelvor
