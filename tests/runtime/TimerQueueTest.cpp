#include "runtime/TimerQueue.h"

#include "runtime/TaskContext.h"

#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

class TimerQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::mutex mutex;
    std::vector<int> fired;
    TimerQueue queue{clock}; // last: stopped before what its actions touch goes away

    std::function<void()> record(int value, std::latch* done = nullptr) {
        return [this, value, done] {
            {
                const std::lock_guard lock(mutex);
                fired.push_back(value);
            }
            if (done != nullptr) {
                done->count_down();
            }
        };
    }

    std::vector<int> firedSoFar() {
        const std::lock_guard lock(mutex);
        return fired;
    }
};

TEST_F(TimerQueueTest, FiresDueTimersByDeadlineThenBySchedulingOrder) {
    queue.schedule(3s, record(3));
    queue.schedule(1s, record(1));
    queue.schedule(2s, record(20));
    queue.schedule(2s, record(21));
    queue.schedule(5s, record(5));

    EXPECT_EQ(queue.runDue(), 0U);
    clock->advance(2s);
    EXPECT_EQ(queue.runDue(), 3U);
    EXPECT_EQ(firedSoFar(), (std::vector<int>{1, 20, 21}));
    clock->advance(2s);
    EXPECT_EQ(queue.runDue(), 1U);
    EXPECT_EQ(firedSoFar(), (std::vector<int>{1, 20, 21, 3}));
    EXPECT_EQ(queue.pendingCount(), 1U);
}

TEST_F(TimerQueueTest, AThrowingActionIsLoggedAndTheOthersStillRun) {
    queue.schedule(1s, [] { throw std::runtime_error("broken timer"); });
    queue.schedule(1s, [] { throw 42; });
    queue.schedule(2s, record(2));
    int repeats = 0;
    queue.scheduleRepeating(1s, [&repeats] {
        ++repeats;
        throw std::runtime_error("again");
    });
    clock->advance(2s);
    EXPECT_EQ(queue.runDue(), 4U);
    EXPECT_EQ(firedSoFar(), std::vector<int>{2});
    clock->advance(1s);
    EXPECT_EQ(queue.runDue(), 1U);
    EXPECT_EQ(repeats, 2) << "a repeating timer keeps its schedule";

    // The queue's own thread survives a throwing action too.
    std::latch done(1);
    queue.schedule(1s, [] { throw std::runtime_error("on the worker"); });
    queue.schedule(2s, record(3, &done));
    queue.start();
    clock->advance(2s);
    done.wait();
    queue.stop();
    EXPECT_EQ(firedSoFar(), (std::vector<int>{2, 3}));
}

TEST_F(TimerQueueTest, WorkerThreadFiresInOrderWhenTheClockAdvances) {
    std::latch done(3);
    queue.schedule(30s, record(3, &done));
    queue.schedule(10s, record(1, &done));
    queue.schedule(20s, record(2, &done));
    queue.schedule(40s, record(4));
    queue.start();
    clock->advance(30s);
    done.wait();
    EXPECT_EQ(firedSoFar(), (std::vector<int>{1, 2, 3}));

    // A timer due now fires after every earlier one; the 40 s timer is not due.
    std::latch sentinel(1);
    queue.schedule(0s, record(0, &sentinel));
    sentinel.wait();
    queue.stop();
    EXPECT_EQ(firedSoFar(), (std::vector<int>{1, 2, 3, 0}));
}

TEST_F(TimerQueueTest, TimerScheduledEarlierThanTheArmedDeadlineWakesTheWorker) {
    queue.schedule(1h, record(60));
    queue.start();
    clock->awaitWaiters(1);
    std::latch done(1);
    queue.schedule(1s, record(1, &done));
    clock->advance(1s);
    done.wait();
    EXPECT_EQ(firedSoFar(), std::vector<int>{1});
}

TEST_F(TimerQueueTest, CancelledTimerNeverFires) {
    const auto id = queue.schedule(1s, record(1));
    queue.schedule(2s, record(2));
    EXPECT_TRUE(queue.cancel(id));
    EXPECT_FALSE(queue.cancel(id));
    clock->advance(2s);
    queue.runDue();
    EXPECT_EQ(firedSoFar(), std::vector<int>{2});
}

TEST_F(TimerQueueTest, RepeatingTimerFiresEveryIntervalUntilCancelled) {
    const auto id = queue.scheduleRepeating(10s, record(7));
    clock->advance(10s);
    queue.runDue();
    clock->advance(10s);
    queue.runDue();
    EXPECT_EQ(firedSoFar(), (std::vector<int>{7, 7}));
    // Falling far behind fires once, not once per missed interval.
    clock->advance(35s);
    EXPECT_EQ(queue.runDue(), 1U);
    EXPECT_TRUE(queue.cancel(id));
    clock->advance(10s);
    EXPECT_EQ(queue.runDue(), 0U);
}

TEST_F(TimerQueueTest, ActionRunsWithTheSchedulersContext) {
    std::latch done(1);
    InferencePriority seen = InferencePriority::background;
    withInferencePriority(InferencePriority::interactive, [&] {
        queue.schedule(1s, [&] {
            seen = currentInferencePriority();
            done.count_down();
        });
    });
    queue.start();
    clock->advance(1s);
    done.wait();
    EXPECT_EQ(seen, InferencePriority::interactive);
}

TEST_F(TimerQueueTest, NextDeadlineIsTheEarliestTimer) {
    EXPECT_FALSE(queue.nextDeadline());
    const auto start = clock->now();
    const auto later = queue.schedule(5s, record(1));
    queue.schedule(7s, record(2));
    EXPECT_EQ(queue.nextDeadline(), start + 5s);
    queue.cancel(later);
    EXPECT_EQ(queue.nextDeadline(), start + 7s);
}

TEST_F(TimerQueueTest, StopIsFinal) {
    queue.schedule(1s, record(1));
    queue.start();
    queue.stop();
    clock->advance(1s);
    EXPECT_EQ(queue.runDue(), 0U);
    queue.start();
    EXPECT_TRUE(firedSoFar().empty());
}

TEST_F(TimerQueueTest, ActionMayStopItsOwnQueue) {
    std::latch done(1);
    queue.schedule(1s, [&] {
        queue.stop();
        done.count_down();
    });
    queue.schedule(1s, record(2));
    queue.start();
    clock->advance(1s);
    done.wait();
    queue.stop();
    EXPECT_TRUE(firedSoFar().empty());
}

} // namespace
} // namespace kelvor
