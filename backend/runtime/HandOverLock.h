#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

namespace kelvor {

// A lock for long-running work that is queued rather than contended: at most
// one owner, waiters first-in-first-out within a priority (higher served
// first), no pre-emption, and direct hand-over (release() passes ownership to
// the next waiter, so a newcomer can never slip in between). A waiter whose
// stop token fires before or while it waits gives up with CancelledError and
// never owns the lock; a stop that arrives after the hand-over is ignored.
// Ownership is not tied to a thread. Thread-safe.
class HandOverLock {
public:
    HandOverLock() = default;
    HandOverLock(const HandOverLock&) = delete;
    HandOverLock& operator=(const HandOverLock&) = delete;

    [[nodiscard]] std::size_t waiterCount() const;
    [[nodiscard]] std::size_t waiterCountForPriority(std::int64_t priority) const;
    [[nodiscard]] bool isOwned() const;

    // Takes the lock only when it is free and nobody waits.
    bool tryAcquire();
    // Returns once the caller owns the lock; throws CancelledError on a stop.
    void acquire(std::int64_t priority, std::stop_token stop);
    // Hands the lock to the oldest waiter of the highest priority, or frees
    // it. Releasing a free lock does nothing.
    void release();

    // Blocks until exactly `count` waiters are queued (diagnostics and tests).
    void awaitWaiterCount(std::size_t count) const;

private:
    using WaiterID = std::uint64_t;

    struct Waiter {
        WaiterID id;
        bool handedOver = false;
        bool cancelled = false;
        std::condition_variable_any wakeUp;
    };

    void cancelWaiterLocked(std::int64_t priority, WaiterID id);
    [[nodiscard]] std::size_t queuedLocked() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable queueChanged_;
    bool owned_ = false;
    // Priority to its queue, highest first; a key exists only while its queue
    // is not empty.
    std::map<std::int64_t, std::deque<std::shared_ptr<Waiter>>, std::greater<>> waiters_;
    WaiterID nextWaiterID_ = 1;
};

} // namespace kelvor
