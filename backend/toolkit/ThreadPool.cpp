#include "toolkit/ThreadPool.h"

#include <algorithm>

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

constexpr int kSpinRounds = 1 << 14;

} // namespace

std::size_t ThreadPool::defaultBudget() noexcept {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t threadBudget) {
    const std::size_t workers = std::max<std::size_t>(1, threadBudget) - 1;
    workers_.reserve(workers);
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

void ThreadPool::runPieces(std::size_t slot) {
    for (;;) {
        const std::size_t piece = nextPiece_.fetch_add(1, std::memory_order_relaxed);
        if (piece >= pieces_) {
            return;
        }
        const std::size_t begin = piece * pieceSize_;
        const std::size_t end = std::min(count_, begin + pieceSize_);
        (*task_)(begin, end, slot);
    }
}

void ThreadPool::workerLoop(std::size_t slot, const std::stop_token& stop) {
    insidePoolWorker = true;
    std::uint64_t seen = 0;
    while (!stop.stop_requested()) {
        std::uint64_t current = epoch_.load(std::memory_order_acquire);
        for (int spin = 0; current == seen && spin < kSpinRounds; ++spin) {
            cpuRelax();
            current = epoch_.load(std::memory_order_acquire);
        }
        if (current == seen) {
            epoch_.wait(seen, std::memory_order_acquire);
            continue;
        }
        seen = current;
        if (stopping_.load()) {
            return;
        }
        runPieces(slot);
        pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::parallelFor(std::size_t count, const Task& task, std::size_t grain) {
    if (count == 0) {
        return;
    }
    grain = std::max<std::size_t>(1, grain);
    if (workers_.empty() || insidePoolWorker || count <= grain) {
        task(0, count, 0);
        return;
    }
    const std::lock_guard lock(callerMutex_);
    const std::size_t threads = size();
    // A few pieces per thread balance uneven progress without much scheduling traffic.
    std::size_t pieceSize = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
    pieceSize = (pieceSize + grain - 1) / grain * grain;
    task_ = &task;
    count_ = count;
    pieceSize_ = pieceSize;
    pieces_ = (count + pieceSize - 1) / pieceSize;
    nextPiece_.store(0, std::memory_order_relaxed);
    pending_.store(workers_.size(), std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_release);
    epoch_.notify_all();
    insidePoolWorker = true;
    runPieces(0);
    insidePoolWorker = false;
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0; ++spin) {
        if (spin < kSpinRounds) {
            cpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
    task_ = nullptr;
}

} // namespace kelvor::toolkit
