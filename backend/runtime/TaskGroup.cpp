#include "runtime/TaskGroup.h"

#include "runtime/CancelledError.h"
#include "runtime/Log.h"

#include <algorithm>

namespace kelvor {

void TaskGroup::logDropped(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        // Stopping is how a group ends its tasks; nothing to report.
    } catch (const std::exception& e) {
        Log::category("runtime")->debug("background task ended with an error: {}", e.what());
    } catch (...) {
        Log::category("runtime")->debug("background task ended with an unknown error");
    }
}

void TaskGroup::finish(std::size_t slot) {
    const std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
        if (entry.slot == slot) {
            entry.done = true;
        }
    }
    --running_;
    idle_.notify_all();
}

std::vector<Task> TaskGroup::reapLocked() {
    std::vector<Task> finished;
    // A finished task's thread only has to return; joining it happens outside the lock.
    const auto firstDone = std::stable_partition(entries_.begin(), entries_.end(), [](const Entry& e) {
        return !e.done || e.task.id() == std::this_thread::get_id();
    });
    for (auto it = firstDone; it != entries_.end(); ++it) {
        finished.push_back(std::move(it->task));
    }
    entries_.erase(firstDone, entries_.end());
    return finished;
}

void TaskGroup::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

void TaskGroup::stopAndJoinAll() {
    std::vector<Entry> entries;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        entries = std::move(entries_);
        entries_.clear();
    }
    for (Entry& entry : entries) {
        entry.task.requestStop();
    }
    for (Entry& entry : entries) {
        entry.task.stopAndJoin();
    }
}

} // namespace kelvor
