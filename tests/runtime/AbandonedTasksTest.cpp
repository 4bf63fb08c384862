#include "runtime/AbandonedTasks.h"

#include <gtest/gtest.h>
#include <latch>
#include <semaphore>

namespace kelvor {
namespace {

// A body that ignores its stop until the test lets it go.
Task stubbornTask(std::latch& started, std::binary_semaphore& released) {
    return spawn([&] {
        started.count_down();
        released.acquire();
    });
}

TEST(AbandonedTasksTest, AdoptingNeverWaitsAndJoinAllWaitsForEveryTask) {
    std::latch started(1);
    std::binary_semaphore released(0);
    AbandonedTasks abandoned;
    Task stubborn = stubbornTask(started, released);
    started.wait();
    const std::stop_token asked = stubborn.stopToken();
    abandoned.adopt(std::move(stubborn)); // returns with the body still running
    EXPECT_TRUE(asked.stop_requested());
    EXPECT_EQ(abandoned.running(), 1U);

    // A finished task does not count as running.
    Task quick = spawn([] {});
    quick.join();
    EXPECT_TRUE(quick.finished());
    abandoned.adopt(std::move(quick));
    EXPECT_EQ(abandoned.running(), 1U);

    released.release();
    abandoned.joinAll();
    EXPECT_EQ(abandoned.running(), 0U);
}

TEST(AbandonedTasksTest, TheOwnerJoinsWhatIsLeftWhenItGoes) {
    std::latch started(1);
    std::binary_semaphore released(0);
    std::atomic<bool> ended = false;
    {
        AbandonedTasks abandoned;
        abandoned.adopt(spawn([&] {
            started.count_down();
            released.acquire();
            ended = true;
        }));
        started.wait();
        released.release();
    }
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace kelvor
