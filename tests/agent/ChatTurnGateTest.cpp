#include "agent/ChatTurnGate.h"

#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor {
namespace {

class ChatTurnGateTest : public ::testing::Test {
protected:
    ChatTurnGate gate;
    std::mutex mutex;
    std::vector<std::string> admitted;

    std::vector<std::string> admittedSoFar() {
        const std::lock_guard guard(mutex);
        return admitted;
    }

    // A turn that records itself once admitted and keeps the gate until `done` fires.
    Task queueTurn(const std::string& name, std::stop_source& done) {
        const std::size_t before = gate.waiterCount();
        Task task = spawn([this, name, &done](std::stop_token stop) {
            try {
                ChatTurnGate::Holder holder = gate.acquire(stop);
                {
                    const std::lock_guard guard(mutex);
                    admitted.push_back(name);
                }
                std::mutex m;
                std::unique_lock lock(m);
                std::condition_variable_any().wait(lock, done.get_token(), [] { return false; });
            } catch (const CancelledError&) {
                const std::lock_guard guard(mutex);
                admitted.push_back(name + " cancelled");
            }
        });
        gate.awaitWaiterCount(before + 1);
        return task;
    }
};

TEST_F(ChatTurnGateTest, TryAcquireOnlyWhenFreeAndNobodyWaits) {
    auto first = gate.tryAcquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(gate.isHeld());
    EXPECT_FALSE(gate.tryAcquire());
    first->release();
    EXPECT_FALSE(gate.isHeld());
    first->release(); // once only: the gate stays free for the next turn
    auto second = gate.tryAcquire();
    EXPECT_TRUE(second);
    auto third = gate.tryAcquire();
    EXPECT_FALSE(third);
}

TEST_F(ChatTurnGateTest, WaitersAreAdmittedInArrivalOrderByDirectHandOver) {
    auto holder = gate.tryAcquire();
    std::stop_source doneB;
    std::stop_source doneC;
    Task b = queueTurn("B", doneB);
    Task c = queueTurn("C", doneC);
    EXPECT_EQ(gate.waiterCount(), 2U);

    holder->release();
    gate.awaitWaiterCount(1);
    EXPECT_TRUE(gate.isHeld());
    EXPECT_FALSE(gate.tryAcquire()); // handed over: no newcomer slips in
    doneB.request_stop();
    gate.awaitWaiterCount(0);
    doneC.request_stop();
    b.join();
    c.join();
    EXPECT_EQ(admittedSoFar(), (std::vector<std::string>{"B", "C"}));
    EXPECT_FALSE(gate.isHeld());
}

TEST_F(ChatTurnGateTest, ACancelledWaiterLeavesTheQueueAndTheNextIsAdmitted) {
    auto holder = gate.tryAcquire();
    std::stop_source doneB;
    std::stop_source doneC;
    Task b = queueTurn("B", doneB);
    Task c = queueTurn("C", doneC);
    b.requestStop();
    b.join(); // B has recorded its cancellation before C can be admitted
    gate.awaitWaiterCount(1);
    holder->release();
    doneC.request_stop();
    c.join();
    EXPECT_EQ(admittedSoFar(), (std::vector<std::string>{"B cancelled", "C"}));
    EXPECT_FALSE(gate.isHeld());
}

TEST_F(ChatTurnGateTest, AStopBeforeAcquiringThrowsAndChangesNothing) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(gate.acquire(stop.get_token()), CancelledError);
    EXPECT_FALSE(gate.isHeld());
}

TEST_F(ChatTurnGateTest, HoldersAreMoveOnlyAndReleaseOnDestruction) {
    {
        ChatTurnGate::Holder holder = gate.acquire({});
        ChatTurnGate::Holder moved = std::move(holder);
        EXPECT_FALSE(holder.holds()); // NOLINT(bugprone-use-after-move)
        holder.release();             // a moved-from holder cannot release
        EXPECT_TRUE(gate.isHeld());
        EXPECT_TRUE(moved.holds());
    }
    EXPECT_FALSE(gate.isHeld());
}

TEST_F(ChatTurnGateTest, WithTurnReleasesOnReturnAndOnThrow) {
    EXPECT_EQ(gate.withTurn({},
                            [&] {
                                EXPECT_TRUE(gate.isHeld());
                                return 42;
                            }),
              42);
    EXPECT_FALSE(gate.isHeld());
    EXPECT_THROW(gate.withTurn({}, [] { throw std::runtime_error("turn failed"); }), std::runtime_error);
    EXPECT_FALSE(gate.isHeld());
}

} // namespace
} // namespace kelvor
