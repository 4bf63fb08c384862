#include "runtime/WakeLoop.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>

namespace kelvor {
namespace {

// A gate a burst can wait on; opening it (or a stop) lets the burst go on.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }
    bool pass(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        return condition_.wait(lock, stop, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any condition_;
    bool open_ = false;
};

TEST(WakeLoopTest, WakesDuringABurstCollapseIntoExactlyOneMoreBurst) {
    std::atomic<int> bursts = 0;
    std::latch firstStarted(1);
    Gate gate;
    WakeLoop loop([&](std::stop_token stop) {
        if (++bursts == 1) {
            firstStarted.count_down();
            gate.pass(stop);
        }
    });
    loop.start();
    loop.wake();
    firstStarted.wait();
    for (int i = 0; i < 5; ++i) {
        loop.wake();
    }
    gate.open();
    loop.awaitIdle();
    EXPECT_EQ(bursts, 2);
    EXPECT_EQ(loop.completedBursts(), 2U);

    loop.wake();
    loop.awaitIdle();
    EXPECT_EQ(bursts, 3);
}

TEST(WakeLoopTest, ParksUntilWokenAndKeepsAWakeFromBeforeStart) {
    std::atomic<int> bursts = 0;
    WakeLoop loop([&](std::stop_token) { ++bursts; });
    loop.wake();
    loop.start();
    loop.awaitIdle();
    EXPECT_EQ(bursts, 1);
    loop.awaitIdle();
    EXPECT_EQ(bursts, 1);
}

TEST(WakeLoopTest, StopCancelsTheRunningBurstWaitsForItAndIsFinal) {
    std::atomic<int> bursts = 0;
    std::atomic<bool> burstSawStop = false;
    std::latch started(1);
    Gate neverOpened;
    WakeLoop loop([&](std::stop_token stop) {
        ++bursts;
        started.count_down();
        burstSawStop = !neverOpened.pass(stop);
    });
    loop.start();
    loop.wake();
    started.wait();
    loop.wake(); // pending when stopped: dropped
    loop.stop();
    EXPECT_TRUE(burstSawStop);
    EXPECT_TRUE(loop.isStopped());

    loop.wake();
    loop.start();
    loop.awaitIdle();
    EXPECT_EQ(bursts, 1);
}

TEST(WakeLoopTest, StopWhileParkedEndsTheLoop) {
    WakeLoop loop([](std::stop_token) {});
    loop.start();
    loop.stop();
    loop.stop();
    EXPECT_EQ(loop.completedBursts(), 0U);
}

TEST(WakeLoopTest, BurstMayStopItsOwnLoop) {
    std::atomic<int> bursts = 0;
    WakeLoop* self = nullptr;
    WakeLoop loop([&](std::stop_token) {
        ++bursts;
        self->stop();
    });
    self = &loop;
    loop.start();
    loop.wake();
    loop.awaitIdle();
    loop.stop();
    EXPECT_EQ(bursts, 1);
}

} // namespace
} // namespace kelvor
