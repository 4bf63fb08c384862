#include "toolkit/ThreadPool.h"

#include "platform/system/CpuBudget.h"

#include <algorithm>
#include <chrono>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvor::toolkit {

namespace {

thread_local bool insidePoolWorker = false;

void cpuRelax() noexcept {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

std::int64_t nowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds of waiting between two looks at the clock while spinning (about a microsecond).
constexpr int kRoundsPerLook = 16;
constexpr std::size_t kPiecesPerThread = 32;

// Pulls `range` toward the core's second-level cache a kilobyte at a time while keepGoing() holds.
template <typename KeepGoing>
void warmRange(const ThreadPool::WarmRange& range, const KeepGoing& keepGoing) noexcept {
    const auto* bytes = static_cast<const char*>(range.data);
    constexpr std::size_t kStep = 1024;
    for (std::size_t offset = 0; offset < range.bytes && keepGoing(); offset += kStep) {
        const std::size_t end = std::min(range.bytes, offset + kStep);
        for (std::size_t line = offset; line < end; line += 64) {
#if defined(__x86_64__)
            _mm_prefetch(bytes + line, _MM_HINT_T1);
#else
            __builtin_prefetch(bytes + line, 0, 2);
#endif
        }
    }
}

} // namespace

std::size_t ThreadPool::defaultBudget() noexcept {
    return availableCpuCount();
}

std::shared_ptr<ThreadPool> ThreadPool::processPool() {
    static const auto pool = std::make_shared<ThreadPool>(defaultBudget());
    return pool;
}

void ThreadPool::setActiveThreads(std::size_t threads) noexcept {
    active_.store(std::clamp<std::size_t>(threads, 1, size()));
}

void ThreadPool::recordFailure() noexcept {
    const std::lock_guard lock(errorMutex_);
    if (!firstError_) {
        firstError_ = std::current_exception();
    }
    failed_.store(true, std::memory_order_release);
}

ThreadPool::ThreadPool(std::size_t threadBudget)
    // More threads than processors: a spinning thread always keeps another from running.
    : governor_(std::clamp<std::size_t>(threadBudget, 1, 1024) <= defaultBudget()) {
    // Piece counts must fit the 16-bit fields of the claim words.
    const std::size_t workers = std::clamp<std::size_t>(threadBudget, 1, 1024) - 1;
    shares_ = std::make_unique<Share[]>(workers + 1);
    finished_ = std::make_unique<Finished[]>(workers + 1);
    warm_.resize(workers + 1);
    workers_.reserve(workers);
    active_.store(workers + 1);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this, slot = i + 1](const std::stop_token& stop) { workerLoop(slot, stop); });
    }
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    epoch_.fetch_add(1);
    epoch_.notify_all();
    workers_.clear(); // joins
}

bool ThreadPool::runShare(std::uint32_t job, std::size_t victim, std::size_t slot, WarmSet& warm) noexcept {
    auto& claim = shares_[victim].claim;
    std::uint64_t word = claim.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<std::uint32_t>(word >> 32) != job) {
            return false;
        }
        const auto end = static_cast<std::uint32_t>((word >> 16) & 0xFFFF);
        const auto piece = static_cast<std::uint32_t>(word & 0xFFFF);
        if (piece >= end) {
            return true;
        }
        if (!claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            continue;
        }
        // The job cannot finish before this piece does, so its fields are stable here. After a
        // failure the remaining pieces are only counted.
        if (victim == slot && warming_) {
            warm = warm_[slot];
        }
        if (!failed_.load(std::memory_order_acquire)) {
            const std::size_t begin = piece * pieceSize_;
            const std::size_t last = std::min(count_, begin + pieceSize_);
            try {
                (*task_)(begin, last, slot);
            } catch (...) {
                recordFailure();
            }
        }
        // Sequentially consistent, as is the worker's later look at callerWaiting_: a caller that
        // goes to sleep after that look sees this piece finished.
        auto& finished = finished_[slot].count;
        finished.store(finished.load(std::memory_order_relaxed) + 1);
        word = claim.load(std::memory_order_acquire);
    }
}

void ThreadPool::runPieces(std::uint32_t job, std::size_t slot, WarmSet& warm) noexcept {
    // Its own share first, then the others' in turn; the job's fields are read only after a claim
    // of this job succeeded.
    const std::size_t slots = size();
    for (std::size_t i = 0; i < slots; ++i) {
        if (!runShare(job, (slot + i) % slots, slot, warm)) {
            return;
        }
    }
}

std::uint64_t ThreadPool::finishedPieces(std::size_t threads) const noexcept {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < threads; ++i) {
        total += finished_[i].count.load();
    }
    return total;
}

template <typename Ready> bool ThreadPool::spinUntil(const Ready& ready, SpinBudget& budget) noexcept {
    if (ready()) {
        return true;
    }
    const std::int64_t start = nowNs();
    if (!governor_.allowsSpinAt(start)) {
        return false;
    }
    for (std::int64_t look = start;;) {
        for (int round = 0; round < kRoundsPerLook; ++round) {
            cpuRelax();
            if (ready()) {
                governor_.spunUndisturbed();
                return true;
            }
        }
        const std::int64_t now = nowNs();
        if (!governor_.keepsCore(look, now)) {
            return ready();
        }
        if (now - start >= budget.ns()) {
            budget.overran();
            governor_.spunUndisturbed();
            return ready();
        }
        look = now;
    }
}

void ThreadPool::workerLoop(std::size_t slot, const std::stop_token& stop) {
    insidePoolWorker = true;
    SpinBudget budget;
    std::uint32_t seen = 0;
    const auto moved = [&] { return epoch_.load(std::memory_order_acquire) != seen; };
    while (!stop.stop_requested() && !stopping_.load(std::memory_order_relaxed)) {
        if (!spinUntil(moved, budget)) {
            const std::int64_t asleepAt = nowNs();
            // Counted as asleep before the last look, so a caller that bumps the epoch after that
            // look sees the count and wakes it (both sides sequentially consistent).
            sleepers_.fetch_add(1);
            if (epoch_.load() == seen) {
                epoch_.wait(seen);
            }
            sleepers_.fetch_sub(1);
            budget.slept(nowNs() - asleepAt);
            continue;
        }
        const std::uint32_t current = epoch_.load(std::memory_order_acquire);
        seen = current;
        if (stopping_.load()) {
            return;
        }
        if (slot < active_.load(std::memory_order_relaxed)) {
            WarmSet warm{};
            runPieces(current, slot, warm);
            // This thread's last piece was counted (sequentially consistent) before this look.
            if (callerWaiting_.load()) {
                doneSignal_.fetch_add(1);
                doneSignal_.notify_one();
            }
            for (const auto& range : warm) {
                warmRange(range, [&] { return epoch_.load(std::memory_order_relaxed) == current; });
            }
        }
    }
}

template <typename Done> void ThreadPool::awaitPieces(const Done& done) {
    if (spinUntil(done, callerBudget_)) {
        return;
    }
    const std::int64_t asleepAt = nowNs();
    for (;;) {
        const std::uint32_t signal = doneSignal_.load();
        // Flagged before the last look at the pieces, so a worker that finishes one after that
        // look sees the flag and wakes this thread (both sides sequentially consistent).
        callerWaiting_.store(true);
        if (done()) {
            break;
        }
        doneSignal_.wait(signal);
    }
    callerWaiting_.store(false, std::memory_order_relaxed);
    callerBudget_.slept(nowNs() - asleepAt);
}

ThreadPool::Layout ThreadPool::layoutOf(std::size_t count, std::size_t grain, std::size_t threads) noexcept {
    grain = std::max<std::size_t>(1, grain);
    // Many pieces per thread, so a thread the system delays holds back little of the job and the
    // last pieces end close together; the piece count must fit the claim words' 16 bits.
    const std::size_t most = std::min<std::size_t>(threads * kPiecesPerThread, 0xFFFF);
    std::size_t pieceSize = std::max(grain, (count + most - 1) / most);
    pieceSize = (pieceSize + grain - 1) / grain * grain;
    return {pieceSize, (count + pieceSize - 1) / pieceSize};
}

std::pair<std::size_t, std::size_t> ThreadPool::firstShare(std::size_t count, std::size_t grain,
                                                           std::size_t slot) const noexcept {
    const std::size_t threads = activeThreads();
    if (slot >= threads || count == 0) {
        return {count, count};
    }
    if (workers_.empty() || count <= std::max<std::size_t>(1, grain) || threads == 1) {
        return slot == 0 ? std::pair<std::size_t, std::size_t>{0, count} : std::pair{count, count};
    }
    const auto [pieceSize, pieces] = layoutOf(count, grain, threads);
    return {std::min(count, slot * pieces / threads * pieceSize),
            std::min(count, (slot + 1) * pieces / threads * pieceSize)};
}

void ThreadPool::parallelFor(std::size_t count, const Task& task, std::size_t grain) {
    parallelFor(count, task, grain, {});
}

void ThreadPool::parallelFor(std::size_t count, const Task& task, std::size_t grain,
                             std::span<const WarmRange> warm) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(1, grain);
    if (workers_.empty() || insidePoolWorker || count <= grain || activeThreads() == 1) {
        task(0, count, 0);
        return;
    }
    const std::lock_guard lock(callerMutex_);
    const std::size_t threads = activeThreads();
    const auto [pieceSize, pieces] = layoutOf(count, grain, threads);
    const std::uint32_t job = ++job_;
    warming_ = !warm.empty();
    if (warming_) {
        for (std::size_t s = 0; s < warm_.size(); ++s) {
            for (std::size_t r = 0; r < kWarmRanges; ++r) {
                const std::size_t at = s * kWarmRanges + r;
                warm_[s][r] = at < warm.size() ? warm[at] : WarmRange{};
            }
        }
    }
    task_ = &task;
    count_ = count;
    pieceSize_ = pieceSize;
    failed_.store(false, std::memory_order_relaxed);
    // Every slot may have finished pieces of earlier jobs; this job is done when the total grows by
    // its piece count. Slots that are not active hold an empty share of this job, so a worker
    // that saw this job anywhere stops at them.
    const std::size_t slots = size();
    const std::uint64_t finishedBefore = finishedPieces(slots);
    for (std::size_t s = 0; s < slots; ++s) {
        const std::uint64_t begin = s < threads ? s * pieces / threads : pieces;
        const std::uint64_t end = s < threads ? (s + 1) * pieces / threads : pieces;
        shares_[s].claim.store((static_cast<std::uint64_t>(job) << 32) | (end << 16) | begin,
                               std::memory_order_release);
    }
    epoch_.store(job);
    // Waking is a system call; workers still spinning from the last job need none.
    if (sleepers_.load() > 0) {
        epoch_.notify_all();
    }
    insidePoolWorker = true;
    WarmSet ownWarm{};
    runPieces(job, 0, ownWarm);
    insidePoolWorker = false;
    const auto done = [&] { return finishedPieces(slots) == finishedBefore + pieces; };
    for (const auto& range : ownWarm) {
        warmRange(range, [&] { return !done(); });
    }
    // Every piece must be done before returning or rethrowing: workers read the caller's task.
    awaitPieces(done);
    task_ = nullptr;
    if (failed_.load(std::memory_order_acquire)) {
        std::exception_ptr error;
        {
            const std::lock_guard errorLock(errorMutex_);
            error = std::exchange(firstError_, nullptr);
        }
        std::rethrow_exception(error);
    }
}

} // namespace kelvor::toolkit
