#pragma once

#include "runtime/Task.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kelvor {

// One long-running worker that parks while idle and runs a burst of work when
// woken. Wakes that arrive while a burst runs collapse into exactly one more
// burst. stop() is final: it cancels the running burst through its stop token,
// drops a pending wake and waits for the loop to end. The owner destroys the
// loop from outside its bursts.
class WakeLoop {
public:
    using Burst = std::function<void(std::stop_token)>;

    explicit WakeLoop(Burst burst);
    ~WakeLoop();
    WakeLoop(const WakeLoop&) = delete;
    WakeLoop& operator=(const WakeLoop&) = delete;

    // Starts the loop's thread (with the caller's TaskContext), parked until
    // the first wake. Does nothing when started before or stopped.
    void start();
    // Asks for a burst; ignored after stop(). A wake before start() is kept.
    void wake();
    // Final. Called from inside a burst it cannot wait for itself and returns
    // at once; the loop ends when the burst returns.
    void stop();

    [[nodiscard]] bool isStopped() const;
    // Started and not stopped.
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::uint64_t completedBursts() const;
    // After start(): blocks until the loop is parked with no wake pending, or stopped.
    void awaitIdle() const;
    // True once no burst runs and no wake is pending (at once before the
    // first wake and after stop); false when the timeout passes first.
    [[nodiscard]] bool waitUntilIdle(std::chrono::duration<double> timeout) const;

private:
    void run(std::stop_token stop);

    const Burst burst_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    bool pending_ = false;
    bool running_ = false;
    bool started_ = false;
    bool stopped_ = false;
    bool ended_ = false;
    std::uint64_t completedBursts_ = 0;
    std::thread::id workerID_;
    std::mutex joinMutex_; // serialises joining; stop() never holds mutex_ with it
    Task worker_;
};

} // namespace kelvor
