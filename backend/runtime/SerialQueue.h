#pragma once

#include "runtime/Task.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvor {

// One thread that runs jobs one at a time, in the order they were handed over.
// async() queues a job and returns; sync() runs one after everything queued
// before it and waits for it, rethrowing its error. A job that throws from
// async() is logged (category "runtime.queue") and the queue goes on.
// Destruction runs the jobs still queued, then joins the thread. Thread-safe,
// except that a job must not call sync() on its own queue (it would wait for
// itself).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    [[nodiscard]] const std::string& label() const noexcept { return label_; }
    // True on the queue's own thread.
    [[nodiscard]] bool isCurrent() const noexcept;

    void async(std::function<void()> job);
    void sync(const std::function<void()>& job);

private:
    void run();

    const std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    bool closing_ = false;                   // guarded by mutex_
    std::thread::id threadID_;
    Task worker_;
};

} // namespace kelvor
