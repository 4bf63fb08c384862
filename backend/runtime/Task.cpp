#include "runtime/Task.h"

#include "runtime/Log.h"

namespace kelvor {

Task::Task(std::jthread thread, std::shared_ptr<Outcome> outcome) noexcept
    : thread_(std::move(thread)), stopSource_(thread_.get_stop_source()), outcome_(std::move(outcome)) {}

Task& Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        stopAndJoin();
        thread_ = std::move(other.thread_);
        stopSource_ = std::exchange(other.stopSource_, std::stop_source(std::nostopstate));
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

Task::~Task() {
    stopAndJoin();
}

void Task::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
    if (outcome_ && outcome_->error) {
        std::rethrow_exception(std::exchange(outcome_->error, nullptr));
    }
}

void Task::stopAndJoin() noexcept {
    stopSource_.request_stop();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // A task cannot wait for itself. Its owner dropped the handle from the
        // task's own thread; the thread ends on its own right after.
        Log::category("runtime")->error("a task handle was released on its own thread");
        thread_.detach();
        return;
    }
    thread_.join();
}

} // namespace kelvor
