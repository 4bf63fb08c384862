#include "runtime/Task.h"

#include "runtime/CancelledError.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>

namespace kelvor {
namespace {

TEST(TaskTest, JoinRethrowsTheBodysError) {
    Task task = spawn([] { throw std::runtime_error("body failed"); });
    try {
        task.join();
        FAIL() << "join did not rethrow";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "body failed");
    }
    EXPECT_NO_THROW(task.join()); // reported once
}

TEST(TaskTest, DestroyingTheHandleStopsAndJoins) {
    std::atomic<bool> ended = false;
    std::latch started(1);
    {
        Task task = spawn([&](std::stop_token stop) {
            started.count_down();
            kelvor::testing::waitForStop(stop);
            ended = true;
        });
        started.wait();
    }
    EXPECT_TRUE(ended);
}

TEST(TaskTest, MoveAssignmentStopsAndJoinsThePreviousTask) {
    std::atomic<int> ended = 0;
    std::latch started(1);
    Task task = spawn([&](std::stop_token stop) {
        started.count_down();
        kelvor::testing::waitForStop(stop);
        ++ended;
    });
    started.wait();
    task = spawn([] {});
    EXPECT_EQ(ended, 1);
    task.join();
}

TEST(TaskTest, StopSourceIsSharedWithTheBody) {
    std::latch started(1);
    Task task = spawn([&](std::stop_token stop) {
        started.count_down();
        kelvor::testing::waitForStop(stop);
        throw CancelledError();
    });
    started.wait();
    std::stop_source source = task.stopSource();
    source.request_stop();
    EXPECT_TRUE(task.stopToken().stop_requested());
    EXPECT_THROW(task.join(), CancelledError);
}

TEST(TaskTest, EmptyHandleIsHarmless) {
    Task task;
    EXPECT_FALSE(task.joinable());
    task.requestStop();
    EXPECT_NO_THROW(task.join());
}

} // namespace
} // namespace kelvor
