#pragma once

#include "runtime/InferencePriority.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace kelvor {

// Serialises model runs: at most one owner, waiters first-in-first-out within
// a priority, the highest waiting priority served first, no pre-emption. A
// waiter whose stop token fires (before or while it waits) gives up with
// CancelledError and never owns the lock. Ownership is not tied to a thread:
// release() hands it to the next waiter.
class InferenceLock {
public:
    InferenceLock() = default;
    InferenceLock(const InferenceLock&) = delete;
    InferenceLock& operator=(const InferenceLock&) = delete;

    // Queued waiters over all priorities (the owner is not counted).
    [[nodiscard]] std::size_t waiterCount() const;
    [[nodiscard]] std::size_t waiterCountForPriority(InferencePriority priority) const;
    [[nodiscard]] bool isOwned() const;

    // Returns once the caller owns the lock; throws CancelledError when `stop`
    // has fired before the call or fires while queued. A stop that arrives
    // after the lock was handed over is ignored: the caller owns it and must
    // release it.
    void acquire(InferencePriority priority, std::stop_token stop);

    // Hands the lock to the oldest waiter of the highest priority, or frees it.
    // Releasing a free lock does nothing.
    void release();

    // acquire, run the body, release (also when the body fails). A cancelled
    // acquire neither runs the body nor releases.
    template <class F>
    std::invoke_result_t<F> withLock(InferencePriority priority, std::stop_token stop, F&& body) {
        acquire(priority, std::move(stop));
        struct Releaser {
            InferenceLock& lock;
            ~Releaser() { lock.release(); }
        } const releaser{*this};
        return std::invoke(std::forward<F>(body));
    }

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

    // Removes a queued waiter and wakes it with a cancellation; does nothing
    // when it was already handed the lock or cancelled.
    void cancelWaiterLocked(InferencePriority priority, WaiterID id);

    mutable std::mutex mutex_;
    mutable std::condition_variable queueChanged_;
    bool owned_ = false;
    // Integer priority value to its queue, highest first; a key exists only
    // while its queue is not empty.
    std::map<std::int64_t, std::deque<std::shared_ptr<Waiter>>, std::greater<>> waiters_;
    WaiterID nextWaiterID_ = 1;
};

} // namespace kelvor
