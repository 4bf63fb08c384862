#include "bootstrap/BootstrapBackground.h"

#include "runtime/TimerQueue.h"

namespace kelvor {

void BootstrapBackground::keep(Task task) {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void BootstrapBackground::waitForTasks() {
    std::vector<Task> tasks;
    {
        const std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (Task& task : tasks) {
        task.join();
    }
}

void BootstrapBackground::end() noexcept {
    cancel.request_stop();
    std::vector<Task> tasks;
    {
        const std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (Task& task : tasks) {
        task.stopAndJoin();
    }
    if (timers) {
        timers->stop();
    }
}

BootstrapBackground::~BootstrapBackground() {
    end();
}

} // namespace kelvor
