#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvor::toolkit {

// The engine's fixed set of worker threads. parallelFor splits a range over the workers and the
// calling thread; workers spin briefly between jobs (a decode step runs hundreds of short jobs)
// and then sleep. One job runs at a time; a job started from inside a worker runs inline.
class ThreadPool {
public:
    // threadBudget counts the caller too: a budget of 1 starts no worker. At most 1024.
    explicit ThreadPool(std::size_t threadBudget);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    [[nodiscard]] std::size_t size() const noexcept { return workers_.size() + 1; }

    // Calls task(begin, end, slot) over disjoint pieces covering [0, count); slot < size() names
    // the executing thread, so tasks may keep per-slot scratch. `grain` is the smallest piece.
    using Task = std::function<void(std::size_t begin, std::size_t end, std::size_t slot)>;
    void parallelFor(std::size_t count, const Task& task, std::size_t grain = 1);

    // A budget from the machine: all hardware threads.
    static std::size_t defaultBudget() noexcept;

private:
    void workerLoop(std::size_t slot, const std::stop_token& stop);
    void runPieces(std::uint32_t job, std::size_t slot);

    std::mutex callerMutex_;
    std::vector<std::jthread> workers_;
    // Bumped to wake sleeping workers for a new job or for shutdown.
    std::atomic<std::uint32_t> epoch_{0};
    // Job number (bits 32-63), piece count (16-31) and next unclaimed piece (0-15): a late worker
    // can never claim a piece of a job other than the one it saw.
    std::atomic<std::uint64_t> claim_{0};
    std::atomic<std::size_t> completed_{0};
    std::atomic<bool> stopping_{false};
    std::uint32_t job_ = 0;
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t pieceSize_ = 1;
    std::size_t pieces_ = 0;
};

} // namespace kelvor::toolkit
