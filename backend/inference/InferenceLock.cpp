#include "inference/InferenceLock.h"

namespace kelvor {

std::size_t InferenceLock::waiterCount() const {
    return lock_.waiterCount();
}

std::size_t InferenceLock::waiterCountForPriority(InferencePriority priority) const {
    return lock_.waiterCountForPriority(rawValue(priority));
}

bool InferenceLock::isOwned() const {
    return lock_.isOwned();
}

void InferenceLock::acquire(InferencePriority priority, std::stop_token stop) {
    lock_.acquire(rawValue(priority), std::move(stop));
}

void InferenceLock::release() {
    lock_.release();
}

void InferenceLock::awaitWaiterCount(std::size_t count) const {
    lock_.awaitWaiterCount(count);
}

} // namespace kelvor
