#include "memory/scheduler/Scheduler.h"

#include "inference/LLMBackend.h"
#include "memory/Forgetting.h"
#include "memory/batch/BatchProcessor.h"
#include "memory/pipeline/EventPipeline.h"
#include "runtime/AbandonedTasks.h"
#include "runtime/Log.h"

#include <algorithm>
#include <condition_variable>

namespace kelvor {

namespace {

auto schedulerLog() {
    return Log::category("scheduler");
}

template <typename Result> HandlerOutcome outcomeOfAbortable(const Result& result) {
    if (!result.aborted) {
        return HandlerOutcome::completed();
    }
    return HandlerOutcome::deferred(result.abortReason ? batchAbortSourceText(*result.abortReason)
                                                       : "aborted");
}

} // namespace

struct Scheduler::Race {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool over = false;
    std::optional<HandlerOutcome> outcome;
    std::exception_ptr error;
};

Scheduler::Scheduler(std::shared_ptr<SchedulerGate> gate, std::shared_ptr<EventPipeline> eventPipeline,
                     std::shared_ptr<BatchProcessor> batchProcessor,
                     std::shared_ptr<MemoryRepository> repository,
                     std::shared_ptr<BackgroundActivityRegistry> registry, double jobTimeoutSeconds,
                     std::shared_ptr<Clock> clock, double shutdownGraceSeconds)
    : gate_(std::move(gate)),
      eventPipeline_(std::move(eventPipeline)),
      batchProcessor_(std::move(batchProcessor)),
      repository_(std::move(repository)),
      registry_(std::move(registry)),
      jobTimeout_(std::max(jobTimeoutSeconds, 0.0)),
      shutdownGrace_(std::max(shutdownGraceSeconds, 0.0)),
      clock_(std::move(clock)) {}

Scheduler::~Scheduler() {
    shutdown();
}

bool Scheduler::isStarted() const {
    const std::lock_guard lock(mutex_);
    return started_;
}

void Scheduler::start() {
    {
        const std::lock_guard lock(mutex_);
        if (started_ || shutDown_) {
            return;
        }
        started_ = true;
    }
    registerActivity(SchedulerActivity::eventPipeline, SchedulerTiming::eventPipelineInterval,
                     SchedulerTiming::eventPipelineGracePeriod, &Scheduler::runEventPipelineJob);
    registerActivity(SchedulerActivity::weeklyForgetting, SchedulerTiming::weeklyForgettingInterval,
                     SchedulerTiming::weeklyForgettingGracePeriod, &Scheduler::runWeeklyForgettingJob);
    registerActivity(SchedulerActivity::incubationReaper, SchedulerTiming::incubationReaperInterval,
                     SchedulerTiming::incubationReaperGracePeriod, &Scheduler::runIncubationReaperJob);
}

void Scheduler::registerActivity(const char* identifier, std::int64_t interval, std::int64_t gracePeriod,
                                 HandlerOutcome (Scheduler::*job)()) {
    ActivityCriteria criteria;
    criteria.interval = interval;
    criteria.gracePeriod = gracePeriod;
    const std::weak_ptr<Scheduler> weak = weak_from_this();
    const std::shared_ptr<BackgroundActivityRegistry> registry = registry_;
    registry_->registerActivity(identifier, criteria, [weak, registry, job](const auto& activity) {
        const std::shared_ptr<Scheduler> scheduler = weak.lock();
        if (!scheduler) {
            return; // gone: no run, and the activity's state is left unset
        }
        Scheduler* const self = scheduler.get();
        // Joined by the scheduler's shutdown, which this run outlives by at most its grace.
        Task task = spawn([self, registry, activity, job] {
            const HandlerOutcome outcome = (self->*job)();
            registry->setState(activity, outcome.kind == HandlerOutcome::Kind::completed
                                             ? ActivityState::done
                                             : ActivityState::deferred);
        });
        scheduler->keep(std::move(task), false);
    });
    const std::lock_guard lock(mutex_);
    registeredActivities_.insert(identifier);
}

void Scheduler::stop() {
    std::set<std::string> identifiers;
    {
        const std::lock_guard lock(mutex_);
        identifiers = std::exchange(registeredActivities_, {});
        started_ = false;
    }
    for (const std::string& identifier : identifiers) {
        registry_->unregister(identifier);
    }
}

void Scheduler::shutdown() {
    stop();
    {
        const std::lock_guard lock(mutex_);
        shutDown_ = true;
    }
    shutdownRequested_.request_stop();
    // Handler runs end within the grace; a job the watchdog gave up on earlier
    // is not waited for. Handlers hand the jobs they give up on straight over,
    // and a run that was starting may still be handed in while we join.
    for (;;) {
        std::list<OwnedTask> tasks;
        {
            const std::lock_guard lock(mutex_);
            tasks = std::exchange(tasks_, {});
        }
        if (tasks.empty()) {
            return;
        }
        for (OwnedTask& owned : tasks) {
            if (owned.abandoned) {
                AbandonedTasks::process().adopt(std::move(owned.task));
            } else {
                owned.task.stopAndJoin();
            }
        }
    }
}

void Scheduler::keep(Task task, bool abandoned) {
    std::list<OwnedTask> finished;
    bool handOver = false;
    {
        const std::lock_guard lock(mutex_);
        if (shutDown_) {
            task.requestStop();
        }
        if (shutDown_ && abandoned) {
            handOver = true; // shutdown() waits for it no more
        } else {
            for (auto it = tasks_.begin(); it != tasks_.end();) {
                if (it->task.finished()) {
                    finished.splice(finished.end(), tasks_, it++);
                } else {
                    ++it;
                }
            }
            tasks_.push_back({std::move(task), abandoned});
        }
    }
    if (handOver) {
        AbandonedTasks::process().adopt(std::move(task));
    }
    for (OwnedTask& owned : finished) {
        owned.task.stopAndJoin();
    }
}

HandlerOutcome Scheduler::runGatedJob(JobKind kind, const std::string& label, const JobBody& body) {
    const SchedulerGate::AcquireResult acquired = gate_->acquire(kind);
    if (const auto* denial = std::get_if<SchedulerGate::DenialReason>(&acquired)) {
        schedulerLog()->info("{}: deferred \u2014 gate denied ({})", label, denial->text());
        return HandlerOutcome::deferred("gate_denied: " + denial->text());
    }
    const SchedulerGate::JobToken token = std::get<SchedulerGate::JobToken>(acquired);
    const HandlerOutcome outcome = raceJobAgainstWatchdog(label, body);
    gate_->release(token);
    return outcome;
}

HandlerOutcome Scheduler::raceJobAgainstWatchdog(const std::string& label, const JobBody& body) {
    auto race = std::make_shared<Race>();
    // The job holds its race and a copy of its body (which owns what it uses):
    // given up on, it may outlive this run and the scheduler itself.
    Task job = spawn([race, body, label](std::stop_token stop) {
        std::optional<HandlerOutcome> outcome;
        std::exception_ptr error;
        try {
            outcome = body(stop);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard lock(race->mutex);
            if (race->over) {
                schedulerLog()->error(
                    "{}: hung job finished after its watchdog already expired \u2014 result discarded",
                    label);
            } else {
                race->over = true;
                race->outcome = std::move(outcome);
                race->error = error;
                race->changed.notify_all();
            }
        }
    });

    // Shutdown asks the job to stop, then waits for it a bounded time.
    const std::stop_callback stopOnShutdown(shutdownRequested_.get_token(),
                                            [source = job.stopSource()]() mutable { source.request_stop(); });
    std::unique_lock lock(race->mutex);
    const auto deadline = clock_->now() + std::chrono::duration_cast<Clock::Duration>(jobTimeout_);
    const auto isOver = [&] { return race->over; };
    clock_->waitUntil(lock, race->changed, deadline, shutdownRequested_.get_token(), isOver);
    if (!race->over && shutdownRequested_.stop_requested()) {
        const auto grace =
            std::min(deadline, clock_->now() + std::chrono::duration_cast<Clock::Duration>(shutdownGrace_));
        clock_->waitUntil(lock, race->changed, grace, {}, isOver);
        if (!race->over) {
            race->over = true;
            lock.unlock();
            keep(std::move(job), true);
            schedulerLog()->error("{}: still running {:g}s after shutdown asked it to stop — abandoned",
                                  label, shutdownGrace_.count());
            return HandlerOutcome::deferred("shutdown");
        }
    }
    if (!race->over) {
        race->over = true;
        lock.unlock();
        job.requestStop();
        keep(std::move(job), true);
        const auto seconds = static_cast<long>(jobTimeout_.count());
        schedulerLog()->error(
            "{}: watchdog expired after {}s \u2014 abandoning the hung job and freeing the slot", label,
            seconds);
        return HandlerOutcome::failed("watchdog_timeout after " + std::to_string(seconds) + "s");
    }
    const std::exception_ptr error = race->error;
    const std::optional<HandlerOutcome> outcome = race->outcome;
    lock.unlock();
    job.join();
    if (error) {
        std::string text = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        schedulerLog()->error("scheduler job failed: {} \u2014 {}", label, text);
        return HandlerOutcome::failed(text);
    }
    switch (outcome->kind) {
    case HandlerOutcome::Kind::completed:
        schedulerLog()->info("{}: completed", label);
        break;
    case HandlerOutcome::Kind::deferred:
        schedulerLog()->info("{}: deferred \u2014 {}", label, outcome->text);
        break;
    case HandlerOutcome::Kind::failed:
        schedulerLog()->error("{}: failed \u2014 {}", label, outcome->text);
        break;
    }
    return *outcome;
}

HandlerOutcome Scheduler::runEventPipelineJob() {
    return runGatedJob(
        JobKind::eventPipeline, "event_pipeline", [pipeline = eventPipeline_](std::stop_token stop) {
            const EventPipelineResult result = pipeline->run(20, stop);
            schedulerLog()->info(
                "event_pipeline burst: cohort={} prepared={} projected={}ev/{}en finalized={}ev/{}en "
                "morePending={} aborted={}",
                result.cohortSize, result.prepared, result.eventProjections, result.entityProjections,
                result.finalizedEvents, result.finalizedEntities, result.morePending, result.aborted);
            return outcomeOfAbortable(result);
        });
}

HandlerOutcome Scheduler::runDailyBatchJob() {
    return runGatedJob(JobKind::daily, "daily_batch", [batches = batchProcessor_](std::stop_token stop) {
        const DailyBatchResult result = batches->runDailyBatch(std::nullopt, stop);
        batches->backend().unloadHeavyModel();
        return outcomeOfAbortable(result);
    });
}

HandlerOutcome Scheduler::runWeeklyBatchJob() {
    return runGatedJob(JobKind::weekly, "weekly_batch", [batches = batchProcessor_](std::stop_token stop) {
        const WeeklyBatchResult result = batches->runWeeklyBatch(std::nullopt, stop);
        batches->backend().unloadHeavyModel();
        return outcomeOfAbortable(result);
    });
}

HandlerOutcome Scheduler::runWeeklyForgettingJob() {
    return runGatedJob(JobKind::weeklyForgetting, "weekly_forgetting",
                       [repository = repository_](std::stop_token) {
                           Forgetting::runWeeklySweep(*repository);
                           return HandlerOutcome::completed();
                       });
}

HandlerOutcome Scheduler::runIncubationReaperJob() {
    return runGatedJob(JobKind::incubationReaper, "incubation_reaper",
                       [repository = repository_](std::stop_token) {
                           Forgetting::reapIncubatingEntities(*repository);
                           return HandlerOutcome::completed();
                       });
}

} // namespace kelvor
