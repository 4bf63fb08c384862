#pragma once

#include "runtime/HandOverLock.h"
#include "runtime/InferencePriority.h"

#include <cstddef>
#include <functional>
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
    HandOverLock lock_;
};

} // namespace kelvor
