#include "runtime/TaskGroup.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>

using namespace kelvor;

namespace {

TEST(TaskGroup, RunsTasksWithTheCallersContextAndWaitsForThem) {
    TaskGroup group;
    std::atomic<int> ran = 0;
    std::atomic<int> interactive = 0;
    withInferencePriority(InferencePriority::interactive, [&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(group.start([&](std::stop_token) {
                ++ran;
                if (currentInferencePriority() == InferencePriority::interactive) {
                    ++interactive;
                }
            }));
        }
    });
    group.start([](std::stop_token) { throw std::runtime_error("dropped"); });
    group.waitUntilIdle();
    EXPECT_EQ(ran, 20);
    EXPECT_EQ(interactive, 20);
}

TEST(TaskGroup, StoppingSignalsRunningTasksJoinsThemAndRefusesNewOnes) {
    TaskGroup group;
    std::latch started(2);
    std::atomic<int> stopped = 0;
    for (int i = 0; i < 2; ++i) {
        group.start([&](std::stop_token stop) {
            started.count_down();
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait(lock, stop, [] { return false; });
            ++stopped;
        });
    }
    started.wait();
    group.stopAndJoinAll();
    EXPECT_EQ(stopped, 2);
    bool ran = false;
    EXPECT_FALSE(group.start([&](std::stop_token) { ran = true; }));
    group.waitUntilIdle();
    EXPECT_FALSE(ran);
}

} // namespace
