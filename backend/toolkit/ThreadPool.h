#pragma once

#include "toolkit/SpinPolicy.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

// The engine's fixed set of worker threads. parallelFor splits a range over the workers and the
// calling thread, each taking its own share of the pieces first and then helping the others.
// Between jobs the workers, and the caller waiting for the last pieces of one, spin briefly (a
// decode step runs hundreds of short jobs) and then sleep; they spin less when waits run longer
// and not at all while the machine has no spare cores for them (SpinPolicy.h). One job runs at a
// time (callers from several threads take turns); a job started from inside a worker runs inline.
// A process needs one pool: processPool() is the shared one.
class ThreadPool {
public:
    // threadBudget counts the caller too: a budget of 1 starts no worker. At most 1024.
    explicit ThreadPool(std::size_t threadBudget);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    [[nodiscard]] std::size_t size() const noexcept { return workers_.size() + 1; }
    // Threads that take part in jobs: size() unless lowered. Call between jobs, never during one.
    void setActiveThreads(std::size_t threads) noexcept;
    [[nodiscard]] std::size_t activeThreads() const noexcept {
        return active_.load(std::memory_order_relaxed);
    }

    // Calls task(begin, end, slot) over disjoint pieces covering [0, count); slot < size() names
    // the executing thread, so tasks may keep per-slot scratch. `grain` is the smallest piece.
    // When a piece throws (on a worker or on the caller), pieces not yet started are skipped, the
    // call waits for those already running and then rethrows the first exception on the caller.
    using Task = std::function<void(std::size_t begin, std::size_t end, std::size_t slot)>;
    void parallelFor(std::size_t count, const Task& task, std::size_t grain = 1);

    // Memory a thread pulls toward its cache once it runs out of pieces, so that the time it would
    // spend waiting for the others goes to the reads of what comes next. A hint only: nothing is
    // dereferenced, so a range that is no longer mapped does no harm.
    struct WarmRange {
        const void* data = nullptr;
        std::size_t bytes = 0;
    };
    static constexpr std::size_t kWarmRanges = 3;
    // parallelFor, where slot s warms ranges [s * kWarmRanges, (s + 1) * kWarmRanges) of `warm`
    // (empty: none) after its pieces: a worker until another job starts, the caller until this one
    // is done. The ranges are copied; `warm` need not outlive the call.
    void parallelFor(std::size_t count, const Task& task, std::size_t grain, std::span<const WarmRange> warm);
    // Items [begin, end) of a job of `count` items started now that `slot` takes first (its own
    // share): what that slot reads first.
    [[nodiscard]] std::pair<std::size_t, std::size_t> firstShare(std::size_t count, std::size_t grain,
                                                                 std::size_t slot) const noexcept;

    // A budget from the machine: the processors of the process's CPU affinity, capped by its
    // control group's CPU quota.
    static std::size_t defaultBudget() noexcept;
    // The process's pool, made with defaultBudget() on first use; models loaded without a pool use it.
    static std::shared_ptr<ThreadPool> processPool();

private:
    // A slot's share of a job's pieces: job number (bits 32-63), end (16-31) and next unclaimed
    // piece (0-15). The owner claims from its own line; a thread that runs out takes from the
    // others' (so a thread the system delays holds back little of the job). The job number keeps
    // a late worker from claiming a piece of a job other than the one it saw.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> claim{0};
    };
    // Pieces a slot has finished, over all jobs; written only by that slot.
    struct alignas(64) Finished {
        std::atomic<std::uint64_t> count{0};
    };

    void workerLoop(std::size_t slot, const std::stop_token& stop);
    // Spins until ready() holds or the budget (or the governor) says to sleep; returns ready().
    template <typename Ready> bool spinUntil(const Ready& ready, SpinBudget& budget) noexcept;
    // The caller's wait for the job's last pieces, sleeping once spinning no longer pays.
    template <typename Done> void awaitPieces(const Done& done);
    using WarmSet = std::array<WarmRange, kWarmRanges>;
    // Runs pieces of the job; `warm` receives the slot's ranges to warm if it ran any piece.
    void runPieces(std::uint32_t job, std::size_t slot, WarmSet& warm) noexcept;
    // Runs pieces of `victim`'s share while it has any; false once the job is no longer `job`.
    bool runShare(std::uint32_t job, std::size_t victim, std::size_t slot, WarmSet& warm) noexcept;
    struct Layout {
        std::size_t pieceSize;
        std::size_t pieces;
    };
    [[nodiscard]] static Layout layoutOf(std::size_t count, std::size_t grain, std::size_t threads) noexcept;
    void recordFailure() noexcept;
    [[nodiscard]] std::uint64_t finishedPieces(std::size_t threads) const noexcept;

    std::mutex callerMutex_;
    std::vector<std::jthread> workers_;
    // Bumped to wake sleeping workers for a new job or for shutdown.
    alignas(64) std::atomic<std::uint32_t> epoch_{0};
    std::atomic<std::uint32_t> sleepers_{0}; // workers waiting on the epoch
    // Set while the caller sleeps on doneSignal_ for the last pieces; a worker that runs out of
    // pieces then bumps the signal and wakes it.
    alignas(64) std::atomic<bool> callerWaiting_{false};
    std::atomic<std::uint32_t> doneSignal_{0};
    SpinGovernor governor_;
    SpinBudget callerBudget_; // guarded by callerMutex_
    std::unique_ptr<Share[]> shares_;
    std::unique_ptr<Finished[]> finished_;
    alignas(64) std::atomic<bool> failed_{false};
    std::atomic<std::size_t> active_{1};
    std::atomic<bool> stopping_{false};
    std::mutex errorMutex_;
    std::exception_ptr firstError_;
    std::uint32_t job_ = 0;
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::size_t pieceSize_ = 1;
    std::vector<WarmSet> warm_; // per slot, for the running job
    bool warming_ = false;
};

} // namespace kelvor::toolkit
