#include "inference/InferenceLock.h"

#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using enum InferencePriority;

// Records the order in which tasks came to own the lock.
class InferenceLockTest : public ::testing::Test {
protected:
    InferenceLock lock;
    std::mutex mutex;
    std::vector<std::string> owners;

    void note(const std::string& name) {
        const std::lock_guard guard(mutex);
        owners.push_back(name);
    }
    std::vector<std::string> ownersSoFar() {
        const std::lock_guard guard(mutex);
        return owners;
    }

    // Queues a task that records itself once it owns the lock and releases at once.
    Task queueWaiter(const std::string& name, InferencePriority priority) {
        const std::size_t before = lock.waiterCount();
        Task task = spawn([this, name, priority](std::stop_token stop) {
            lock.acquire(priority, stop);
            note(name);
            lock.release();
        });
        lock.awaitWaiterCount(before + 1);
        return task;
    }
};

TEST_F(InferenceLockTest, FreeLockIsTakenAtOnceAndReleasedLockIsFreeAgain) {
    EXPECT_FALSE(lock.isOwned());
    lock.acquire(background, {});
    EXPECT_TRUE(lock.isOwned());
    EXPECT_EQ(lock.waiterCount(), 0U);
    lock.release();
    EXPECT_FALSE(lock.isOwned());
    lock.acquire(interactive, {});
    lock.release();
    lock.release(); // releasing a free lock is harmless
    EXPECT_FALSE(lock.isOwned());
}

TEST_F(InferenceLockTest, InteractiveGoesFirstThenBackgroundInArrivalOrder) {
    lock.acquire(background, {});
    Task a = queueWaiter("A", background);
    Task b = queueWaiter("B", background);
    Task c = queueWaiter("C", interactive);
    EXPECT_EQ(lock.waiterCount(), 3U);
    EXPECT_EQ(lock.waiterCountForPriority(background), 2U);
    EXPECT_EQ(lock.waiterCountForPriority(interactive), 1U);

    lock.release();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(ownersSoFar(), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_FALSE(lock.isOwned());
    EXPECT_EQ(lock.waiterCount(), 0U);
}

TEST_F(InferenceLockTest, FirstInFirstOutWithinEachPriority) {
    lock.acquire(interactive, {});
    std::vector<Task> tasks;
    tasks.push_back(queueWaiter("b1", background));
    tasks.push_back(queueWaiter("i1", interactive));
    tasks.push_back(queueWaiter("b2", background));
    tasks.push_back(queueWaiter("i2", interactive));
    tasks.push_back(queueWaiter("b3", background));
    tasks.push_back(queueWaiter("i3", interactive));
    lock.release();
    for (auto& task : tasks) {
        task.join();
    }
    EXPECT_EQ(ownersSoFar(), (std::vector<std::string>{"i1", "i2", "i3", "b1", "b2", "b3"}));
}

TEST_F(InferenceLockTest, InteractiveWaiterNeverPreemptsTheOwner) {
    lock.acquire(background, {});
    Task c = queueWaiter("C", interactive);
    // The owner keeps the lock while the interactive request waits.
    EXPECT_TRUE(lock.isOwned());
    EXPECT_TRUE(ownersSoFar().empty());
    EXPECT_EQ(lock.waiterCountForPriority(interactive), 1U);
    note("owner done");
    lock.release();
    c.join();
    EXPECT_EQ(ownersSoFar(), (std::vector<std::string>{"owner done", "C"}));
}

TEST_F(InferenceLockTest, AlreadyCancelledCallerFailsAtOnceEvenOnAFreeLock) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(lock.acquire(interactive, stop.get_token()), CancelledError);
    EXPECT_FALSE(lock.isOwned());
    EXPECT_EQ(lock.waiterCount(), 0U);
}

TEST_F(InferenceLockTest, WaiterCancelledWhileQueuedFailsAndLeavesTheOthersInOrder) {
    lock.acquire(background, {});
    std::atomic<bool> aCancelled = false;
    std::atomic<bool> aOwned = false;
    Task a = spawn([&](std::stop_token stop) {
        try {
            lock.acquire(background, stop);
            aOwned = true;
            lock.release();
        } catch (const CancelledError&) {
            aCancelled = true;
        }
    });
    lock.awaitWaiterCount(1);
    Task b = queueWaiter("B", background);
    Task c = queueWaiter("C", interactive);

    a.requestStop();
    lock.awaitWaiterCount(2);
    a.join();
    EXPECT_TRUE(aCancelled);
    EXPECT_FALSE(aOwned);
    EXPECT_EQ(lock.waiterCountForPriority(background), 1U);
    EXPECT_EQ(lock.waiterCountForPriority(interactive), 1U);
    EXPECT_TRUE(lock.isOwned()); // cancellation never touches ownership

    lock.release();
    b.join();
    c.join();
    EXPECT_EQ(ownersSoFar(), (std::vector<std::string>{"C", "B"}));
    EXPECT_FALSE(lock.isOwned());
}

TEST_F(InferenceLockTest, LastCancelledWaiterLeavesNoQueueAndTheLockIsFreedByItsOwner) {
    lock.acquire(background, {});
    Task a = spawn([&](std::stop_token stop) { lock.acquire(interactive, stop); });
    lock.awaitWaiterCount(1);
    a.requestStop();
    EXPECT_THROW(a.join(), CancelledError);
    EXPECT_EQ(lock.waiterCountForPriority(interactive), 0U);
    EXPECT_EQ(lock.waiterCount(), 0U);
    lock.release();
    EXPECT_FALSE(lock.isOwned());
}

TEST_F(InferenceLockTest, StopAfterTheHandOverKeepsOwnership) {
    lock.acquire(background, {});
    std::atomic<bool> owned = false;
    std::latch mayRelease(1);
    Task a = spawn([&](std::stop_token stop) {
        lock.acquire(interactive, stop);
        owned = true;
        mayRelease.wait();
        lock.release();
    });
    lock.awaitWaiterCount(1);
    lock.release();  // hands over to A ...
    a.requestStop(); // ... which may not have woken yet
    mayRelease.count_down();
    a.join();
    EXPECT_TRUE(owned);
    EXPECT_FALSE(lock.isOwned());
}

TEST_F(InferenceLockTest, WithLockReleasesWhenTheBodyFails) {
    EXPECT_THROW(lock.withLock(background, {}, []() -> int { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(lock.isOwned());
    EXPECT_EQ(lock.withLock(interactive, {}, [] { return 42; }), 42);
    EXPECT_FALSE(lock.isOwned());
}

TEST_F(InferenceLockTest, WithLockCancelledWhileQueuedNeverRunsTheBodyNorReleases) {
    lock.acquire(background, {});
    std::atomic<bool> bodyRan = false;
    Task a = spawn([&](std::stop_token stop) { lock.withLock(background, stop, [&] { bodyRan = true; }); });
    lock.awaitWaiterCount(1);
    a.requestStop();
    EXPECT_THROW(a.join(), CancelledError);
    EXPECT_FALSE(bodyRan);
    EXPECT_TRUE(lock.isOwned()); // still ours: the cancelled waiter released nothing
    lock.release();
}

TEST_F(InferenceLockTest, ManyContendersNeverOverlap) {
    std::atomic<int> inside = 0;
    std::atomic<int> overlaps = 0;
    std::vector<Task> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.push_back(spawn([&, i](std::stop_token stop) {
            for (int round = 0; round < 50; ++round) {
                lock.withLock(i % 2 == 0 ? background : interactive, stop, [&] {
                    if (inside.fetch_add(1) != 0) {
                        ++overlaps;
                    }
                    inside.fetch_sub(1);
                });
            }
        }));
    }
    for (auto& task : tasks) {
        task.join();
    }
    EXPECT_EQ(overlaps, 0);
    EXPECT_FALSE(lock.isOwned());
}

} // namespace
} // namespace kelvor
