#include "bootstrap/BootstrapBackground.h"

#include "runtime/TimerQueue.h"

#include <utility>

namespace kelvor {

void BootstrapBackground::keep(Task task) {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

std::vector<Task> BootstrapBackground::takeTasks() {
    const std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
}

void BootstrapBackground::waitForTasks() {
    for (Task& task : takeTasks()) {
        task.join();
    }
}

void BootstrapBackground::end() noexcept {
    cancel.request_stop();
    for (Task& task : takeTasks()) {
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
