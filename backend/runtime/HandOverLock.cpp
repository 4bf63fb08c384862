#include "runtime/HandOverLock.h"

#include "runtime/CancelledError.h"

#include <algorithm>

namespace kelvor {

std::size_t HandOverLock::queuedLocked() const {
    std::size_t count = 0;
    for (const auto& [priority, queue] : waiters_) {
        count += queue.size();
    }
    return count;
}

std::size_t HandOverLock::waiterCount() const {
    const std::lock_guard lock(mutex_);
    return queuedLocked();
}

std::size_t HandOverLock::waiterCountForPriority(std::int64_t priority) const {
    const std::lock_guard lock(mutex_);
    const auto found = waiters_.find(priority);
    return found == waiters_.end() ? 0 : found->second.size();
}

bool HandOverLock::isOwned() const {
    const std::lock_guard lock(mutex_);
    return owned_;
}

bool HandOverLock::tryAcquire() {
    const std::lock_guard lock(mutex_);
    if (owned_ || !waiters_.empty()) {
        return false;
    }
    owned_ = true;
    return true;
}

void HandOverLock::acquire(std::int64_t priority, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
        throw CancelledError();
    }
    if (!owned_ && waiters_.empty()) {
        owned_ = true;
        return;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->id = nextWaiterID_++;
    waiters_[priority].push_back(waiter);
    queueChanged_.notify_all();

    waiter->wakeUp.wait(lock, stop, [&] { return waiter->handedOver || waiter->cancelled; });
    if (!waiter->handedOver && !waiter->cancelled) {
        // The stop fired while queued.
        cancelWaiterLocked(priority, waiter->id);
    }
    if (waiter->handedOver) {
        return;
    }
    throw CancelledError();
}

void HandOverLock::release() {
    const std::lock_guard lock(mutex_);
    if (!owned_) {
        return;
    }
    const auto first = waiters_.begin();
    if (first == waiters_.end()) {
        owned_ = false;
        return;
    }
    auto& queue = first->second;
    const std::shared_ptr<Waiter> next = queue.front();
    queue.pop_front();
    if (queue.empty()) {
        waiters_.erase(first);
    }
    next->handedOver = true; // owned_ stays set: the waiter is the new owner
    next->wakeUp.notify_all();
    queueChanged_.notify_all();
}

void HandOverLock::cancelWaiterLocked(std::int64_t priority, WaiterID id) {
    const auto found = waiters_.find(priority);
    if (found == waiters_.end()) {
        return;
    }
    auto& queue = found->second;
    const auto waiter = std::ranges::find_if(queue, [id](const auto& w) { return w->id == id; });
    if (waiter == queue.end()) {
        return;
    }
    const std::shared_ptr<Waiter> removed = *waiter;
    queue.erase(waiter);
    if (queue.empty()) {
        waiters_.erase(found);
    }
    removed->cancelled = true;
    removed->wakeUp.notify_all();
    queueChanged_.notify_all();
}

void HandOverLock::awaitWaiterCount(std::size_t count) const {
    std::unique_lock lock(mutex_);
    queueChanged_.wait(lock, [&] { return queuedLocked() == count; });
}

} // namespace kelvor
