#pragma once

#include "memory/SchedulerGate.h"
#include "store/RawEventRecords.h"
#include "store/SummaryRecords.h"
#include "util/Error.h"
#include "util/WallClock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

class LLMBackend;
class MemoryRepository;

struct DailyBatchResult {
    std::string date;
    std::optional<std::string> upcomingDate;
    bool skipped = false;
    std::optional<std::string> reason;
    bool aborted = false;
    std::optional<std::string> abortStage;
    std::optional<std::int64_t> eventsCompleted;
    std::optional<std::int64_t> eventsTotal;
    std::optional<std::int64_t> eventsProcessed;
    std::optional<std::int64_t> eventsSkipped;
    std::optional<std::int64_t> entitiesUpserted;
    std::optional<DailySummary> summary;
    std::optional<BatchAbortSource> abortReason;

    friend bool operator==(const DailyBatchResult&, const DailyBatchResult&) = default;
};

struct WeeklyBatchResult {
    std::string weekStart;
    std::string weekEnd;
    bool skipped = false;
    std::optional<std::string> reason;
    bool aborted = false;
    std::optional<std::string> abortStage;
    std::optional<std::int64_t> dailySummariesFound;
    std::optional<std::int64_t> dailySummariesUsed;
    std::optional<WeeklySummary> summary;
    bool profileUpdated = false;
    std::optional<BatchAbortSource> abortReason;

    friend bool operator==(const WeeklyBatchResult&, const WeeklyBatchResult&) = default;
};

class BatchProcessorError : public Error {
public:
    static BatchProcessorError invalidDate(const std::string& text) {
        return BatchProcessorError("invalid ISO date: " + text);
    }

private:
    explicit BatchProcessorError(const std::string& message) : Error(message) {}
};

// One day of raw events into that day's summary and a morning brief (each
// classified event checkpointed, so a stopped batch resumes without asking
// the model again), and one week of daily summaries into a weekly summary and
// a rewritten user profile. Stops between stages as the event pipeline does.
// Model failures that the tasks do not absorb end the batch with their error;
// checkpoints already written stay. Dates are UTC "yyyy-MM-dd". Thread-safe
// when callers hold the scheduler gate's slot, as the scheduler does.
class BatchProcessor {
public:
    BatchProcessor(std::shared_ptr<MemoryRepository> repo, std::shared_ptr<LLMBackend> backend,
                   std::shared_ptr<SchedulerGate> gate,
                   std::shared_ptr<const WallClock> clock = systemWallClock());

    // The daily batch, then the heavy model released whatever happened.
    DailyBatchResult run(const std::optional<std::string>& targetDate, std::stop_token stop = {});
    DailyBatchResult runDailyBatch(const std::optional<std::string>& targetDate, std::stop_token stop = {});
    WeeklyBatchResult runWeekly(const std::optional<std::string>& weekEnd, std::stop_token stop = {});
    WeeklyBatchResult runWeeklyBatch(const std::optional<std::string>& weekEnd, std::stop_token stop = {});

    [[nodiscard]] LLMBackend& backend() const noexcept { return *backend_; }

    static std::string isoDateAddingDays(std::int64_t days, WallClock::TimePoint time);
    static std::optional<std::string> shiftISODate(std::int64_t days, const std::string& date);
    static std::string formatCalendarEvents(const std::vector<RawEvent>& events);

private:
    // Runs the batch, then releases the heavy model whether it returned or threw.
    template <typename Batch> auto releasingHeavyModel(Batch&& batch);

    const std::shared_ptr<MemoryRepository> repo_;
    const std::shared_ptr<LLMBackend> backend_;
    const std::shared_ptr<SchedulerGate> gate_;
    const std::shared_ptr<const WallClock> clock_;
};

} // namespace kelvor
