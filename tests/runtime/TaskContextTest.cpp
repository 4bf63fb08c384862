#include "runtime/TaskContext.h"

#include "runtime/Task.h"

#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>

namespace kelvor {
namespace {

TEST(TaskContextTest, OutsideAnyBindingReadsTheDefaults) {
    EXPECT_EQ(currentInferencePriority(), InferencePriority::background);
    EXPECT_EQ(modelKeepAliveOverride(), std::nullopt);
}

TEST(TaskContextTest, BindingHoldsForTheOperationAndEndsWithIt) {
    const auto seen = withInferencePriority(InferencePriority::interactive, [] {
        const auto inner =
            withInferencePriority(InferencePriority::background, [] { return currentInferencePriority(); });
        return std::pair(inner, currentInferencePriority());
    });
    EXPECT_EQ(seen.first, InferencePriority::background);
    EXPECT_EQ(seen.second, InferencePriority::interactive);
    EXPECT_EQ(currentInferencePriority(), InferencePriority::background);
}

TEST(TaskContextTest, BindingEndsWhenTheOperationFails) {
    EXPECT_THROW(
        withInferencePriority(InferencePriority::interactive, []() -> int { throw std::runtime_error("x"); }),
        std::runtime_error);
    EXPECT_EQ(currentInferencePriority(), InferencePriority::background);
}

TEST(TaskContextTest, KeepAliveBindingIsIndependentOfPriority) {
    withInferencePriority(InferencePriority::interactive, [] {
        withModelKeepAlive(30.0, [] {
            EXPECT_EQ(modelKeepAliveOverride(), 30.0);
            EXPECT_EQ(currentInferencePriority(), InferencePriority::interactive);
            // An absent value binds "no override": the pool keeps its own keep-alive.
            withModelKeepAlive(std::nullopt, [] { EXPECT_EQ(modelKeepAliveOverride(), std::nullopt); });
            EXPECT_EQ(modelKeepAliveOverride(), 30.0);
        });
    });
    EXPECT_EQ(modelKeepAliveOverride(), std::nullopt);
}

TEST(TaskContextTest, ResolvedPriorityPrefersTheCallsOwn) {
    withInferencePriority(InferencePriority::interactive, [] {
        EXPECT_EQ(resolvedInferencePriority(std::nullopt), InferencePriority::interactive);
        EXPECT_EQ(resolvedInferencePriority(InferencePriority::background), InferencePriority::background);
    });
    EXPECT_EQ(resolvedInferencePriority(std::nullopt), InferencePriority::background);
}

TEST(TaskContextTest, SpawnCarriesTheCallersContextAndKeepsItAfterTheBindingEnds) {
    std::latch bindingEnded(1);
    TaskContext seen;
    Task task = withModelKeepAlive(12.5, [&] {
        return withInferencePriority(InferencePriority::interactive, [&] {
            return spawn([&] {
                bindingEnded.wait();
                seen = TaskContext::current();
            });
        });
    });
    bindingEnded.count_down();
    task.join();
    EXPECT_EQ(seen.currentInferencePriority, InferencePriority::interactive);
    EXPECT_EQ(seen.modelKeepAliveOverride, 12.5);
}

TEST(TaskContextTest, ConcurrentTasksNeverSeeEachOthersBindings) {
    std::latch bothBound(2);
    InferencePriority seenA{};
    InferencePriority seenB{};
    Task a = spawn([&] {
        withInferencePriority(InferencePriority::interactive, [&] {
            bothBound.arrive_and_wait();
            seenA = currentInferencePriority();
        });
    });
    Task b = spawn([&] {
        withInferencePriority(InferencePriority::background, [&] {
            bothBound.arrive_and_wait();
            seenB = currentInferencePriority();
        });
    });
    a.join();
    b.join();
    EXPECT_EQ(seenA, InferencePriority::interactive);
    EXPECT_EQ(seenB, InferencePriority::background);
}

} // namespace
} // namespace kelvor
