#include "toolkit/SpinPolicy.h"

#include <gtest/gtest.h>

namespace kelvor::toolkit {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(SpinBudget, ShrinksWhileWaitsOutlastItAndGrowsToCoverShortSleeps) {
    SpinBudget budget;
    EXPECT_EQ(budget.ns(), SpinBudget::kLongestNs);
    // Long serial stretches between jobs: every spin is wasted, down to the floor and no further.
    for (int wait = 0; wait < 64; ++wait) {
        budget.overran();
    }
    EXPECT_EQ(budget.ns(), SpinBudget::kShortestNs);
    // A sleep of 30 us: spinning 60 us would have caught it.
    budget.slept(30'000);
    EXPECT_EQ(budget.ns(), 60'000);
    // A shorter sleep never lowers it; one beyond the longest budget leaves it (spinning would not
    // have caught it either).
    budget.slept(10'000);
    EXPECT_EQ(budget.ns(), 60'000);
    budget.slept(5 * kMs);
    EXPECT_EQ(budget.ns(), 60'000);
    // Growth stops at the longest budget.
    budget.slept(SpinBudget::kLongestNs - 1);
    EXPECT_EQ(budget.ns(), SpinBudget::kLongestNs);
}

TEST(SpinGovernor, ADescheduledSpinnerHoldsEveryoneOffLongerEachTimeUntilASpinEndsUndisturbed) {
    SpinGovernor governor(true);
    const std::int64_t t0 = 1000 * kMs;
    EXPECT_TRUE(governor.allowsSpinAt(t0));
    // Looks a microsecond apart: the spinner has its core.
    EXPECT_TRUE(governor.keepsCore(t0, t0 + 1'000));
    EXPECT_TRUE(governor.allowsSpinAt(t0 + 1'000));
    // A gap of 2 ms between two looks: it was descheduled.
    std::int64_t now = t0 + 2 * kMs;
    EXPECT_FALSE(governor.keepsCore(t0, now));
    EXPECT_FALSE(governor.allowsSpinAt(now));
    EXPECT_FALSE(governor.allowsSpinAt(now + SpinGovernor::kShortestHoldOffNs - 1));
    EXPECT_TRUE(governor.allowsSpinAt(now + SpinGovernor::kShortestHoldOffNs));
    // Again before any undisturbed spin: twice as long, up to the longest hold-off.
    std::int64_t expected = SpinGovernor::kShortestHoldOffNs;
    for (int time = 0; time < 20; ++time) {
        expected = std::min(2 * expected, SpinGovernor::kLongestHoldOffNs);
        now += 10 * SpinGovernor::kLongestHoldOffNs;
        EXPECT_FALSE(governor.keepsCore(now - kMs, now));
        EXPECT_FALSE(governor.allowsSpinAt(now + expected - 1)) << time;
        EXPECT_TRUE(governor.allowsSpinAt(now + expected)) << time;
    }
    // An undisturbed spin: the next loss holds off for the shortest time again.
    governor.spunUndisturbed();
    now += 10 * SpinGovernor::kLongestHoldOffNs;
    EXPECT_FALSE(governor.keepsCore(now - kMs, now));
    EXPECT_TRUE(governor.allowsSpinAt(now + SpinGovernor::kShortestHoldOffNs));
}

TEST(SpinGovernor, APoolWithMoreThreadsThanProcessorsNeverSpins) {
    const SpinGovernor governor(false);
    EXPECT_FALSE(governor.allowsSpinAt(0));
    EXPECT_FALSE(governor.allowsSpinAt(1000 * kMs));
}

} // namespace
} // namespace kelvor::toolkit
