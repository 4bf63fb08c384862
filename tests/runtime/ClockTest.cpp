#include "runtime/Clock.h"

#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(90s);
    EXPECT_EQ(clock.now() - start, 90s);
}

TEST(ClockTest, SleeperWakesOnceTheClockPassesItsDeadline) {
    ManualClock clock;
    std::atomic<bool> woke = false;
    Task sleeper = spawn([&](std::stop_token stop) {
        clock.sleepFor(10s, stop);
        woke = true;
    });
    clock.awaitWaiters(1);
    clock.advance(4s);
    clock.advance(6s);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(clock.waiterCount(), 0U);
}

TEST(ClockTest, CancelledSleepThrows) {
    ManualClock clock;
    Task sleeper = spawn([&](std::stop_token stop) { clock.sleepFor(1h, stop); });
    clock.awaitWaiters(1);
    sleeper.requestStop();
    EXPECT_THROW(sleeper.join(), CancelledError);
}

TEST(ClockTest, SleepWithAnAlreadyFiredTokenThrowsAtOnce) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(Clock::steady()->sleepFor(1h, source.get_token()), CancelledError);
}

TEST(ClockTest, SteadyClockSleepOfZeroReturns) {
    EXPECT_NO_THROW(Clock::steady()->sleepFor(0s, {}));
}

} // namespace
} // namespace kelvor
