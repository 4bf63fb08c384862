#pragma once

#include "runtime/Task.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace kelvor {

// Where a task goes that its owner asked to stop and gave up waiting for (a
// step that does not honour its stop): it runs on to its end, its result
// discarded by the owner that let it go, while that owner's shutdown returns.
// A task keeps alive what it uses (it owns shared handles, never its owner).
// Finished tasks are joined as others arrive; joinAll() waits for the rest,
// and the process's instance does so at exit, so every thread still ends
// before the process does. Thread-safe; never fails.
class AbandonedTasks {
public:
    AbandonedTasks() = default;
    AbandonedTasks(const AbandonedTasks&) = delete;
    AbandonedTasks& operator=(const AbandonedTasks&) = delete;
    ~AbandonedTasks() { joinAll(); }

    // The process's own: joined at exit. An application that must not wait
    // for them there ends without running exit handlers (running() tells).
    static AbandonedTasks& process();

    // Takes `task` over, asking it to stop.
    void adopt(Task task);
    // Tasks taken over that have not finished.
    [[nodiscard]] std::size_t running() const;
    // Waits for every task taken over so far, and for those taken over meanwhile.
    void joinAll();

private:
    mutable std::mutex mutex_;
    std::vector<Task> tasks_;
};

} // namespace kelvor
