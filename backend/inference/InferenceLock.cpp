#include "inference/InferenceLock.h"

#include "runtime/CancelledError.h"

#include <algorithm>

namespace kelvor {

std::size_t InferenceLock::waiterCount() const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [priority, queue] : waiters_) {
        count += queue.size();
    }
    return count;
}

std::size_t InferenceLock::waiterCountForPriority(InferencePriority priority) const {
    const std::lock_guard lock(mutex_);
    const auto found = waiters_.find(rawValue(priority));
    return found == waiters_.end() ? 0 : found->second.size();
}

bool InferenceLock::isOwned() const {
    const std::lock_guard lock(mutex_);
    return owned_;
}

void InferenceLock::acquire(InferencePriority priority, std::stop_token stop) {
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
    waiters_[rawValue(priority)].push_back(waiter);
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

void InferenceLock::release() {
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

void InferenceLock::cancelWaiterLocked(InferencePriority priority, WaiterID id) {
    const auto found = waiters_.find(rawValue(priority));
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

void InferenceLock::awaitWaiterCount(std::size_t count) const {
    std::unique_lock lock(mutex_);
    queueChanged_.wait(lock, [&] {
        std::size_t queued = 0;
        for (const auto& [priority, queue] : waiters_) {
            queued += queue.size();
        }
        return queued == count;
    });
}

} // namespace kelvor
