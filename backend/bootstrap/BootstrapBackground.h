#pragma once

#include "runtime/Task.h"

#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace kelvor {

class TimerQueue;

namespace toolkit {
class ThreadPool;
}

// What start-up begins beside the services: the process's timer queue and
// pool, and the recovery and catch-up tasks. end() is idempotent: it cancels
// the tasks (a cancelled finalisation leaves its meeting for the next launch),
// joins them, and stops the timers last. Thread-safe.
struct BootstrapBackground {
    std::shared_ptr<TimerQueue> timers;
    std::shared_ptr<toolkit::ThreadPool> threadPool;
    // Fired by end(); work started in the background watches it.
    std::stop_source cancel;

    void keep(Task task);
    // Waits for the tasks kept so far to finish on their own (tests, benchmarks).
    void waitForTasks();
    void end() noexcept;
    ~BootstrapBackground();

private:
    std::vector<Task> takeTasks();

    std::mutex mutex_;
    std::vector<Task> tasks_; // guarded by mutex_
};

} // namespace kelvor
