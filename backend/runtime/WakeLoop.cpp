#include "runtime/WakeLoop.h"

#include "runtime/CancelledError.h"
#include "runtime/Log.h"

namespace kelvor {

WakeLoop::WakeLoop(Burst burst) : burst_(std::move(burst)) {}

WakeLoop::~WakeLoop() {
    stop();
}

void WakeLoop::start() {
    const std::lock_guard lock(mutex_);
    if (started_ || stopped_) {
        return;
    }
    started_ = true;
    const std::lock_guard joinLock(joinMutex_);
    worker_ = spawn([this](std::stop_token stop) { run(stop); });
    workerID_ = worker_.id();
}

void WakeLoop::wake() {
    const std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    pending_ = true;
    changed_.notify_all();
}

void WakeLoop::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [&] { return pending_ || stopped_; });
        if (stopped_ || stop.stop_requested()) {
            break;
        }
        pending_ = false;
        running_ = true;
        lock.unlock();
        try {
            burst_(stop);
        } catch (const CancelledError&) {
            // stopping: the loop ends below
        } catch (const std::exception& error) {
            Log::category("runtime")->error("a wake loop burst failed: {}", error.what());
        } catch (...) {
            Log::category("runtime")->error("a wake loop burst failed");
        }
        lock.lock();
        running_ = false;
        ++completedBursts_;
        changed_.notify_all();
    }
    ended_ = true;
    changed_.notify_all();
}

void WakeLoop::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        pending_ = false;
        changed_.notify_all();
        if (workerID_ == std::this_thread::get_id()) {
            return;
        }
    }
    const std::lock_guard joinLock(joinMutex_);
    worker_.stopAndJoin();
}

bool WakeLoop::isStopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

bool WakeLoop::isRunning() const {
    const std::lock_guard lock(mutex_);
    return started_ && !stopped_;
}

bool WakeLoop::waitUntilIdle(std::chrono::duration<double> timeout) const {
    std::unique_lock lock(mutex_);
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::max(timeout, std::chrono::duration<double>::zero()));
    return changed_.wait_for(lock, wait, [&] { return stopped_ || ended_ || (!pending_ && !running_); });
}

std::uint64_t WakeLoop::completedBursts() const {
    const std::lock_guard lock(mutex_);
    return completedBursts_;
}

void WakeLoop::awaitIdle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || ended_ || (started_ && !pending_ && !running_); });
}

} // namespace kelvor
