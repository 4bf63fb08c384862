#pragma once

#include "memory/SchedulerGate.h"
#include "platform/activities/BackgroundActivities.h"
#include "runtime/Clock.h"
#include "runtime/Task.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

namespace kelvor {

class BatchProcessor;
class EventPipeline;
class MemoryRepository;

struct SchedulerActivity {
    static constexpr const char* eventPipeline = "app.kelvor.event_pipeline_run";
    static constexpr const char* dailyBatch = "app.kelvor.daily_batch";
    static constexpr const char* weeklyBatch = "app.kelvor.weekly_batch";
    static constexpr const char* weeklyForgetting = "app.kelvor.batch.weekly_forgetting";
    static constexpr const char* incubationReaper = "app.kelvor.batch.incubation_reaper";
};

struct SchedulerTiming {
    static constexpr std::int64_t eventPipelineInterval = 1200;
    static constexpr std::int64_t eventPipelineGracePeriod = 2700;
    static constexpr std::int64_t weeklyForgettingInterval = 604800;
    static constexpr std::int64_t weeklyForgettingGracePeriod = 18000;
    static constexpr std::int64_t incubationReaperInterval = 345600;
    static constexpr std::int64_t incubationReaperGracePeriod = 18000;
    static constexpr double jobTimeout = 1800;
    // How long shutdown waits for a running job to honour its stop before its
    // handler gives up on it: within the few seconds the application waits
    // for the whole backend at quit.
    static constexpr double shutdownGrace = 3;
};

struct HandlerOutcome {
    enum class Kind { completed, deferred, failed };
    Kind kind = Kind::completed;
    std::string text; // the deferral reason or the failure message

    static HandlerOutcome completed() { return {Kind::completed, {}}; }
    static HandlerOutcome deferred(std::string reason) { return {Kind::deferred, std::move(reason)}; }
    static HandlerOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const HandlerOutcome&, const HandlerOutcome&) = default;
};

// Runs the memory engine's maintenance as repeating background activities:
// the event pipeline, weekly forgetting and incubation reaping. Each run takes
// the scheduler gate's slot (or is deferred) and races a watchdog: a job that
// outlives the timeout is cancelled and abandoned, its slot freed at once; its
// late result is discarded. shutdown() (also from the destructor) asks every
// running job to stop; a job's run waits at most shutdownGrace for it and
// returns deferred "shutdown", so shutdown() returns within about that grace
// whatever a job's step does. A job owns what it uses (shared handles to the
// pipeline, batches and repository, never the scheduler), so one given up on
// runs on safely to its end and its result is discarded: such jobs go to
// AbandonedTasks::process(), which joins them; every other thread the
// scheduler starts is joined by shutdown(). Thread-safe. Create with
// make_shared: activity handlers hold the scheduler weakly.
class Scheduler : public std::enable_shared_from_this<Scheduler> {
public:
    using JobBody = std::function<HandlerOutcome(std::stop_token)>;

    Scheduler(std::shared_ptr<SchedulerGate> gate, std::shared_ptr<EventPipeline> eventPipeline,
              std::shared_ptr<BatchProcessor> batchProcessor, std::shared_ptr<MemoryRepository> repository,
              std::shared_ptr<BackgroundActivityRegistry> registry, double jobTimeoutSeconds,
              std::shared_ptr<Clock> clock = Clock::steady(),
              double shutdownGraceSeconds = SchedulerTiming::shutdownGrace);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();

    // Registers the three activities once; a second start does nothing.
    void start();
    // Unregisters them; running jobs go on. A later start registers again.
    void stop();
    // stop(), then asks every running job to stop and joins every handler
    // thread and every job that ends within the grace. Jobs honour their stop
    // token at their next step, leaving unfinished work pending; one that does
    // not (or one the watchdog gave up on) is handed to AbandonedTasks.
    void shutdown();

    HandlerOutcome runEventPipelineJob();
    HandlerOutcome runDailyBatchJob();
    HandlerOutcome runWeeklyBatchJob();
    HandlerOutcome runWeeklyForgettingJob();
    HandlerOutcome runIncubationReaperJob();
    HandlerOutcome runGatedJob(JobKind kind, const std::string& label, const JobBody& body);

    [[nodiscard]] bool isStarted() const;

private:
    struct Race;
    HandlerOutcome raceJobAgainstWatchdog(const std::string& label, const JobBody& body);
    void registerActivity(const char* identifier, std::int64_t interval, std::int64_t gracePeriod,
                          HandlerOutcome (Scheduler::*job)());
    // Owns a thread until it ends; finished ones are joined as new ones come.
    // An abandoned job is not waited for by shutdown().
    void keep(Task task, bool abandoned);

    const std::shared_ptr<SchedulerGate> gate_;
    const std::shared_ptr<EventPipeline> eventPipeline_;
    const std::shared_ptr<BatchProcessor> batchProcessor_;
    const std::shared_ptr<MemoryRepository> repository_;
    const std::shared_ptr<BackgroundActivityRegistry> registry_;
    const std::chrono::duration<double> jobTimeout_;
    const std::chrono::duration<double> shutdownGrace_;
    const std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    bool started_ = false;                       // guarded by mutex_
    bool shutDown_ = false;                      // guarded by mutex_
    std::set<std::string> registeredActivities_; // guarded by mutex_
    struct OwnedTask {
        Task task;
        bool abandoned = false; // a job its run gave up on
    };
    std::list<OwnedTask> tasks_;         // guarded by mutex_: handler runs and abandoned jobs
    std::stop_source shutdownRequested_; // every job's stop follows it
};

} // namespace kelvor
