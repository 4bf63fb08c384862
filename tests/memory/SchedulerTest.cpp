#include "memory/scheduler/Scheduler.h"

#include "memory/Pressure.h"
#include "memory/batch/BatchProcessor.h"
#include "memory/pipeline/EventPipeline.h"
#include "platform/activities/fake/FakeBackgroundActivities.h"
#include "repository/RepositoryFixture.h"
#include "runtime/AbandonedTasks.h"
#include "runtime/Task.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>
#include <latch>
#include <semaphore>

namespace kelvor::testing {
namespace {

using Outcome = HandlerOutcome;

class SchedulerTest : public RepositoryFixture {
protected:
    SchedulerTest() {
        gate = std::make_shared<SchedulerGate>(nullptr, [this] { return pressure.load(); });
        pipeline = std::make_shared<EventPipeline>(repository, backend, gate);
        batches = std::make_shared<BatchProcessor>(repository, backend, gate, clock);
        scheduler = std::make_shared<Scheduler>(gate, pipeline, batches, repository, registry,
                                                SchedulerTiming::jobTimeout, steady);
    }

    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::shared_ptr<SchedulerGate> gate;
    std::shared_ptr<EventPipeline> pipeline;
    std::shared_ptr<BatchProcessor> batches;
    std::shared_ptr<FakeBackgroundActivities> registry = std::make_shared<FakeBackgroundActivities>();
    std::shared_ptr<ManualClock> steady = std::make_shared<ManualClock>();
    std::shared_ptr<Scheduler> scheduler;
    std::atomic<std::int64_t> pressure{Pressure::normal};
};

TEST_F(SchedulerTest, StartRegistersTheThreeActivitiesOnce) {
    scheduler->start();
    scheduler->start();
    const auto registered = registry->registered();
    ASSERT_EQ(registered.size(), 3U);
    EXPECT_EQ(registered.at("app.kelvor.event_pipeline_run").interval, 1200);
    EXPECT_EQ(registered.at("app.kelvor.event_pipeline_run").gracePeriod, 2700);
    EXPECT_EQ(registered.at("app.kelvor.batch.weekly_forgetting").interval, 604800);
    EXPECT_EQ(registered.at("app.kelvor.batch.incubation_reaper").interval, 345600);
    EXPECT_EQ(registered.at("app.kelvor.batch.incubation_reaper").gracePeriod, 18000);
    EXPECT_EQ(registered.at("app.kelvor.batch.incubation_reaper").priority, "maintenance");
    EXPECT_EQ(registry->registrationCount("app.kelvor.event_pipeline_run"), 1U);
    scheduler->stop();
    EXPECT_TRUE(registry->registered().empty());
    scheduler->start();
    EXPECT_EQ(registry->registrationCount("app.kelvor.event_pipeline_run"), 2U);
}

TEST_F(SchedulerTest, OutcomesOfAJob) {
    EXPECT_EQ(
        scheduler->runGatedJob(JobKind::daily, "x", [](std::stop_token) { return Outcome::completed(); }),
        Outcome::completed());
    EXPECT_EQ(
        scheduler->runGatedJob(JobKind::daily, "x",
                               [](std::stop_token) -> Outcome { throw std::runtime_error("disk full"); }),
        Outcome::failed("disk full"));
    EXPECT_EQ(gate->activeJobKind(), std::nullopt);
    gate->beginForegroundWork();
    EXPECT_EQ(scheduler->runEventPipelineJob(), Outcome::deferred("gate_denied: foregroundActive"));
    gate->endForegroundWork();
    pressure = Pressure::critical;
    repo->enqueueInboxEvent("Safari", "2024-05-06T09:00:00Z", "t", std::nullopt, {}, {});
    EXPECT_EQ(scheduler->runEventPipelineJob(), Outcome::deferred("criticalPressure"));
    pressure = Pressure::normal;
    EXPECT_EQ(scheduler->runEventPipelineJob(), Outcome::completed());
    EXPECT_EQ(scheduler->runWeeklyForgettingJob(), Outcome::completed());
    EXPECT_EQ(scheduler->runIncubationReaperJob(), Outcome::completed());
}

TEST_F(SchedulerTest, AJobHoldingTheSlotDefersTheOthers) {
    std::latch running(1);
    std::stop_source release;
    Task holder = spawn([&] {
        scheduler->runGatedJob(JobKind::eventPipeline, "holder", [&](std::stop_token) {
            running.count_down();
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any().wait(lock, release.get_token(), [] { return false; });
            return Outcome::completed();
        });
    });
    running.wait();
    EXPECT_EQ(scheduler->runWeeklyForgettingJob(),
              Outcome::deferred("gate_denied: occupiedByEqualPriority(event_pipeline)"));
    release.request_stop();
    holder.join();
}

TEST_F(SchedulerTest, TheWatchdogAbandonsAHungJobAndFreesTheSlot) {
    std::latch cancelled(1);
    std::optional<Outcome> outcome;
    Task caller = spawn([&] {
        outcome = scheduler->runGatedJob(JobKind::weeklyForgetting, "hung", [&](std::stop_token stop) {
            std::mutex m;
            std::unique_lock lock(m);
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            cancelled.count_down();
            return Outcome::completed(); // too late: discarded
        });
    });
    steady->awaitWaiters(1);
    steady->advance(std::chrono::seconds{1800});
    caller.join();
    EXPECT_EQ(outcome, Outcome::failed("watchdog_timeout after 1800s"));
    EXPECT_EQ(gate->activeJobKind(), std::nullopt);
    cancelled.wait(); // the abandoned job was asked to stop
    EXPECT_EQ(scheduler->runIncubationReaperJob(), Outcome::completed());
}

TEST_F(SchedulerTest, ActivityRunsSetTheirState) {
    scheduler->start();
    ASSERT_TRUE(registry->fire("app.kelvor.batch.incubation_reaper"));
    registry->awaitStates(1);
    gate->beginForegroundWork();
    ASSERT_TRUE(registry->fire("app.kelvor.event_pipeline_run"));
    registry->awaitStates(2);
    gate->endForegroundWork();
    const auto states = registry->states();
    EXPECT_EQ(states[0],
              std::make_pair(std::string("app.kelvor.batch.incubation_reaper"), ActivityState::done));
    EXPECT_EQ(states[1],
              std::make_pair(std::string("app.kelvor.event_pipeline_run"), ActivityState::deferred));
    scheduler->shutdown();
    EXPECT_FALSE(registry->fire("app.kelvor.event_pipeline_run"));
}

TEST_F(SchedulerTest, ShutdownStopsTheRunningJobAndLeavesItsEventsPending) {
    repo->enqueueInboxEvent("Safari", "2024-05-06T09:00:00Z", "t", std::nullopt, {}, {});
    backend->blockCalls();
    scheduler->start();
    ASSERT_TRUE(registry->fire("app.kelvor.event_pipeline_run"));
    backend->awaitBlockedCalls(1); // mid-batch, inside a model call
    // The clock never moves: only asking the job to stop lets shutdown return.
    scheduler->shutdown();
    registry->awaitStates(1);
    EXPECT_EQ(registry->states()[0],
              std::make_pair(std::string("app.kelvor.event_pipeline_run"), ActivityState::deferred));
    EXPECT_EQ(repo->countInboxEvents(), 1);
    EXPECT_EQ(gate->activeJobKind(), std::nullopt);
}

TEST_F(SchedulerTest, ShutdownReturnsAfterItsGraceThoughAStepIgnoresItsStop) {
    // A real clock: the grace itself is what is tested.
    scheduler = std::make_shared<Scheduler>(gate, pipeline, batches, repository, registry,
                                            SchedulerTiming::jobTimeout, Clock::steady(), 0.2);
    repo->enqueueInboxEvent("Safari", "2024-05-06T09:00:00Z", "t", std::nullopt, {}, {});
    backend->blockCalls(true); // the model step runs on whatever its stop says, until released
    scheduler->start();
    ASSERT_TRUE(registry->fire("app.kelvor.event_pipeline_run"));
    backend->awaitBlockedCalls(1);

    std::binary_semaphore returned(0);
    Task stopping = spawn([&] {
        scheduler->shutdown();
        returned.release();
    });
    // It returns after its 0.2 s grace, not when the step ends (which is never,
    // until released below): the suite's deadline only ends a failing run.
    const bool inTime = returned.try_acquire_for(deadline);
    if (!inTime) {
        backend->releaseCalls();
    }
    ASSERT_TRUE(inTime) << "shutdown waited for the step it had given up on";
    EXPECT_EQ(backend->blockedCalls(), 1U) << "the step is still running";
    registry->awaitStates(1);
    EXPECT_EQ(registry->states()[0],
              std::make_pair(std::string("app.kelvor.event_pipeline_run"), ActivityState::deferred));
    EXPECT_EQ(gate->activeJobKind(), std::nullopt);
    EXPECT_EQ(AbandonedTasks::process().running(), 1U);

    // The job owns what it uses: the scheduler may go before the step ends,
    // and the job's late result is discarded, its event left pending.
    stopping.join();
    scheduler.reset();
    backend->releaseCalls();
    AbandonedTasks::process().joinAll();
    EXPECT_EQ(AbandonedTasks::process().running(), 0U);
    EXPECT_EQ(repo->countInboxEvents(), 1);
}

TEST_F(SchedulerTest, AHandlerCalledAfterTheSchedulerIsGoneDoesNothing) {
    scheduler->start();
    FakeBackgroundActivities& activities = *registry;
    scheduler.reset();
    // Unregistered by the destructor: nothing left to fire.
    EXPECT_FALSE(activities.fire("app.kelvor.event_pipeline_run"));
    EXPECT_TRUE(activities.states().empty());
}

} // namespace
} // namespace kelvor::testing
