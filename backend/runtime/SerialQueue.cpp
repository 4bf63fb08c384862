#include "runtime/SerialQueue.h"

#include "runtime/Log.h"

#include <exception>
#include <future>
#include <utility>

namespace kelvor {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    std::promise<std::thread::id> started;
    auto startedID = started.get_future();
    worker_ = spawn([this, &started] {
        started.set_value(std::this_thread::get_id());
        run();
    });
    threadID_ = startedID.get();
}

SerialQueue::~SerialQueue() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool SerialQueue::isCurrent() const noexcept {
    return std::this_thread::get_id() == threadID_;
}

void SerialQueue::async(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void SerialQueue::sync(const std::function<void()>& job) {
    std::promise<void> done;
    auto finished = done.get_future();
    async([&job, &done] {
        try {
            job();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            Log::category("runtime.queue")->error("job on {} failed: {}", label_, error.what());
        } catch (...) {
            Log::category("runtime.queue")->error("job on {} failed", label_);
        }
    }
}

} // namespace kelvor
