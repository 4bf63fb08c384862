#pragma once

#include "runtime/Task.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace kelvor {

// Owns the background tasks a service starts and forgets about: each runs on
// its own thread (through spawn(), so it keeps the caller's TaskContext);
// finished ones are reaped as new ones start; stopAndJoinAll() (also run by
// the destructor) asks every task to stop and waits for them, after which
// start() runs nothing. A task's error is logged and dropped. Thread-safe.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { stopAndJoinAll(); }

    // body(std::stop_token). Returns false, without running it, once stopped.
    template <class F> bool start(F&& body) {
        std::vector<Task> finished;
        {
            const std::lock_guard lock(mutex_);
            if (closed_) {
                return false;
            }
            finished = reapLocked();
            ++running_;
            const std::size_t slot = nextSlot_++;
            entries_.push_back(Entry{slot, false, Task{}});
            entries_.back().task =
                spawn([this, slot, body = std::forward<F>(body)](std::stop_token stop) mutable {
                    runGuarded([&] { body(stop); });
                    finish(slot);
                });
        }
        return true;
    }

    // Blocks until no task of the group is running.
    void waitUntilIdle();

    void stopAndJoinAll();

private:
    struct Entry {
        std::size_t slot;
        bool done;
        Task task;
    };

    template <class F> static void runGuarded(F&& f) noexcept {
        try {
            f();
        } catch (...) {
            logDropped(std::current_exception());
        }
    }
    static void logDropped(const std::exception_ptr& error) noexcept;
    void finish(std::size_t slot);
    std::vector<Task> reapLocked();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<Entry> entries_;
    std::size_t running_ = 0;
    std::size_t nextSlot_ = 0;
    bool closed_ = false;
};

} // namespace kelvor
