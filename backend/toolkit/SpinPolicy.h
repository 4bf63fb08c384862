#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace kelvor::toolkit {

// How long the pool's threads spin before they sleep, in nanoseconds of the steady clock. Spinning
// pays only while a spinning thread has a core of its own: on a busy machine a spinning thread is
// one more runnable thread that takes its turn from the threads doing the work (its own pool's
// included), and a thread spinning for a peer the system descheduled waits for nothing.

// One waiting thread's budget, adapted to how long its waits really take: a wait that outlasts
// the budget (the thread went to sleep) halves it; a sleep shorter than the longest budget raises
// it to twice that sleep, since spinning that long would have saved the wake-up. Owned by one
// thread; not thread-safe.
class SpinBudget {
public:
    static constexpr std::int64_t kLongestNs = 400'000; // the gap between a decoded token's jobs
    static constexpr std::int64_t kShortestNs = 4'000;  // about a wake-up's cost

    [[nodiscard]] std::int64_t ns() const noexcept { return ns_; }
    void overran() noexcept { ns_ = std::max(kShortestNs, ns_ / 2); }
    void slept(std::int64_t ns) noexcept {
        if (ns < kLongestNs) {
            ns_ = std::clamp(2 * ns, ns_, kLongestNs);
        }
    }

private:
    std::int64_t ns_ = kLongestNs;
};

// Whether the pool's threads may spin at all, shared by them. Off for good when the pool has more
// threads than the process has processors. A thread that finds it was descheduled while spinning
// (a gap between two looks at the clock far longer than the loop between them) has shown that the
// machine has no spare core for it: nobody spins for a hold-off then, twice as long each time it
// happens again before a spin ends undisturbed. Thread-safe; its state is a hint, so relaxed.
class SpinGovernor {
public:
    static constexpr std::int64_t kDescheduledGapNs = 100'000;
    static constexpr std::int64_t kShortestHoldOffNs = 10'000'000;
    static constexpr std::int64_t kLongestHoldOffNs = 1'000'000'000;

    explicit SpinGovernor(bool enabled) noexcept : enabled_(enabled) {}

    [[nodiscard]] bool allowsSpinAt(std::int64_t nowNs) const noexcept {
        return enabled_ && nowNs >= quietUntil_.load(std::memory_order_relaxed);
    }
    // A look at the clock while spinning: false (and spinning held off) when the time since the
    // previous look shows the thread lost its core in between.
    bool keepsCore(std::int64_t previousLookNs, std::int64_t nowNs) noexcept {
        if (nowNs - previousLookNs <= kDescheduledGapNs) {
            return true;
        }
        const std::int64_t holdOff = holdOff_.load(std::memory_order_relaxed);
        quietUntil_.store(nowNs + holdOff, std::memory_order_relaxed);
        holdOff_.store(std::min(2 * holdOff, kLongestHoldOffNs), std::memory_order_relaxed);
        return false;
    }
    void spunUndisturbed() noexcept {
        if (holdOff_.load(std::memory_order_relaxed) != kShortestHoldOffNs) {
            holdOff_.store(kShortestHoldOffNs, std::memory_order_relaxed);
        }
    }

private:
    const bool enabled_;
    std::atomic<std::int64_t> quietUntil_{0};
    std::atomic<std::int64_t> holdOff_{kShortestHoldOffNs};
};

} // namespace kelvor::toolkit
