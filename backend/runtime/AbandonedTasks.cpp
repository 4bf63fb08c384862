#include "runtime/AbandonedTasks.h"

#include <algorithm>

namespace kelvor {

AbandonedTasks& AbandonedTasks::process() {
    static AbandonedTasks tasks;
    return tasks;
}

void AbandonedTasks::adopt(Task task) {
    task.requestStop();
    std::vector<Task> finished;
    {
        const std::lock_guard lock(mutex_);
        const auto kept = std::partition(tasks_.begin(), tasks_.end(),
                                         [](const Task& adopted) { return !adopted.finished(); });
        finished.assign(std::make_move_iterator(kept), std::make_move_iterator(tasks_.end()));
        tasks_.erase(kept, tasks_.end());
        tasks_.push_back(std::move(task));
    }
    for (Task& done : finished) {
        done.stopAndJoin(); // at once: its body has returned
    }
}

std::size_t AbandonedTasks::running() const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::ranges::count_if(tasks_, [](const Task& adopted) { return !adopted.finished(); }));
}

void AbandonedTasks::joinAll() {
    for (;;) {
        std::vector<Task> tasks;
        {
            const std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        if (tasks.empty()) {
            return;
        }
        for (Task& task : tasks) {
            task.stopAndJoin();
        }
    }
}

} // namespace kelvor
