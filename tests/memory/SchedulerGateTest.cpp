#include "memory/SchedulerGate.h"

#include "memory/Pressure.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace kelvor {
namespace {

using Reason = SchedulerGate::DenialReason;

Reason denial(const SchedulerGate::AcquireResult& result) {
    EXPECT_TRUE(std::holds_alternative<Reason>(result));
    return std::holds_alternative<Reason>(result) ? std::get<Reason>(result)
                                                  : Reason{Reason::Case::meetingActive};
}

SchedulerGate::JobToken token(const SchedulerGate::AcquireResult& result) {
    EXPECT_TRUE(std::holds_alternative<SchedulerGate::JobToken>(result));
    return std::get<SchedulerGate::JobToken>(result);
}

TEST(SchedulerGateTest, ForegroundWorkRefusesWithoutAskingTheProbe) {
    int probed = 0;
    SchedulerGate gate([&] {
        ++probed;
        return true;
    });
    gate.beginForegroundWork();
    EXPECT_EQ(denial(gate.acquire(JobKind::eventPipeline)), Reason{Reason::Case::foregroundActive});
    EXPECT_EQ(probed, 0);
    EXPECT_EQ(gate.activeJobKind(), std::nullopt);
}

TEST(SchedulerGateTest, ActiveMeetingRefusesAndLeavesTheSlotFree) {
    SchedulerGate gate([] { return true; });
    EXPECT_EQ(denial(gate.acquire(JobKind::daily)), Reason{Reason::Case::meetingActive});
    EXPECT_EQ(gate.activeJobKind(), std::nullopt);
}

TEST(SchedulerGateTest, OneHolderAtATimeAndOnlyItsTokenReleases) {
    SchedulerGate gate;
    const auto held = token(gate.acquire(JobKind::eventPipeline));
    EXPECT_EQ(gate.activeJobKind(), JobKind::eventPipeline);
    const Reason busy = denial(gate.acquire(JobKind::eventPipeline));
    EXPECT_EQ(busy, (Reason{Reason::Case::occupiedByEqualPriority, JobKind::eventPipeline}));
    EXPECT_EQ(busy.text(), "occupiedByEqualPriority(event_pipeline)");

    // Same kind, other id: ignored. The kind is not compared on release.
    gate.release(SchedulerGate::JobToken{Uuid::fromRandomBytes({}), JobKind::eventPipeline});
    EXPECT_EQ(gate.activeJobKind(), JobKind::eventPipeline);
    gate.release(SchedulerGate::JobToken{held.id, JobKind::weekly});
    EXPECT_EQ(gate.activeJobKind(), std::nullopt);
    gate.release(held); // free already: nothing
    const auto next = token(gate.acquire(JobKind::incubationReaper));
    EXPECT_NE(next.id, held.id);
}

TEST(SchedulerGateTest, ForegroundCountNeverDropsBelowZero) {
    SchedulerGate gate;
    gate.beginForegroundWork();
    gate.beginForegroundWork();
    gate.endForegroundWork();
    EXPECT_TRUE(gate.isForegroundActive());
    gate.endForegroundWork();
    gate.endForegroundWork();
    EXPECT_FALSE(gate.isForegroundActive());
    gate.beginForegroundWork();
    EXPECT_TRUE(gate.isForegroundActive());
}

TEST(SchedulerGateTest, AbortChecksInOrder) {
    std::int64_t level = Pressure::normal;
    bool meeting = false;
    SchedulerGate gate([&] { return meeting; }, [&] { return level; });
    std::stop_source cancelled;
    cancelled.request_stop();

    EXPECT_EQ(gate.abortSource(), std::nullopt);
    level = Pressure::warning;
    EXPECT_EQ(gate.abortSource(), std::nullopt);
    level = Pressure::critical;
    EXPECT_EQ(gate.abortSource(), BatchAbortSource::criticalPressure);
    meeting = true;
    EXPECT_EQ(gate.abortSource(), BatchAbortSource::meetingActive);
    gate.beginForegroundWork();
    EXPECT_EQ(gate.abortSource(), BatchAbortSource::foregroundActive);
    EXPECT_EQ(SchedulerGate::checkAbort(&gate, {}), BatchAbortSource::foregroundActive);
    EXPECT_EQ(SchedulerGate::checkAbort(&gate, cancelled.get_token()), BatchAbortSource::cancelled);
}

TEST(SchedulerGateTest, WithoutAGateOnlyPressureAndCancellationCount) {
    Pressure::setOverride([] { return Pressure::critical; });
    EXPECT_EQ(SchedulerGate::checkAbort(nullptr, {}), BatchAbortSource::criticalPressure);
    Pressure::setOverride([] { return Pressure::warning; });
    EXPECT_EQ(SchedulerGate::checkAbort(nullptr, {}), std::nullopt);
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_EQ(SchedulerGate::checkAbort(nullptr, cancelled.get_token()), BatchAbortSource::cancelled);
    Pressure::setOverride({});
}

TEST(SchedulerGateTest, TwoJobsSuspendedInTheirProbesNeverBothAcquire) {
    std::latch bothProbing(2);
    SchedulerGate gate([&] {
        bothProbing.arrive_and_wait();
        return false;
    });
    std::atomic<int> acquired{0};
    std::thread a(
        [&] { acquired += std::holds_alternative<SchedulerGate::JobToken>(gate.acquire(JobKind::daily)); });
    std::thread b(
        [&] { acquired += std::holds_alternative<SchedulerGate::JobToken>(gate.acquire(JobKind::weekly)); });
    a.join();
    b.join();
    EXPECT_EQ(acquired.load(), 1);
}

TEST(SchedulerGateTest, TextForms) {
    EXPECT_EQ(jobKindText(JobKind::eventPipeline), "event_pipeline");
    EXPECT_EQ(jobKindText(JobKind::daily), "daily_batch");
    EXPECT_EQ(jobKindText(JobKind::weekly), "weekly_batch");
    EXPECT_EQ(jobKindText(JobKind::weeklyForgetting), "weekly_forgetting");
    EXPECT_EQ(jobKindText(JobKind::incubationReaper), "incubation_reaper");
    EXPECT_EQ(batchAbortSourceText(BatchAbortSource::criticalPressure), "criticalPressure");
    EXPECT_EQ(Reason{Reason::Case::meetingActive}.text(), "meetingActive");
}

} // namespace
} // namespace kelvor
