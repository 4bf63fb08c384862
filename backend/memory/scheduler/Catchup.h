#pragma once

#include "memory/meetings/MeetingFinalizeResult.h"
#include "store/MeetingRecords.h"
#include "util/WallClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

class MemoryRepository;
class Scheduler;

struct CatchupResult {
    bool dailyRan = false;
    bool weeklyRan = false;
    std::int64_t meetingsFinalized = 0;
    friend bool operator==(const CatchupResult&, const CatchupResult&) = default;
};

// Finishes, once per launch, the meetings the previous run left waiting for
// finalisation ("summarizing", at most 50 per launch, newest first). Also
// offers the checks a daily or weekly job would use to find a missed day or
// week. Thread-safe.
class Catchup {
public:
    // Never throws; a failure of its own ends in a result it reports.
    using MeetingFinalizer = std::function<MeetingFinalizeResult(const std::string& pipelineID)>;
    // The local calendar date of an instant ("yyyy-MM-dd" parts).
    using Calendar = std::function<std::chrono::year_month_day(WallClock::TimePoint)>;

    static constexpr std::int64_t meetingLimit = 50;

    Catchup(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<MemoryRepository> repository,
            MeetingFinalizer finalize, std::shared_ptr<const WallClock> clock = systemWallClock(),
            Calendar calendar = {});

    CatchupResult run();
    std::vector<MeetingPipeline> pipelinesAwaitingFinalization();
    // Yesterday (local date) when it has no daily summary.
    std::optional<std::string>
    missingDailySummaryDate(std::optional<WallClock::TimePoint> now = std::nullopt);
    // The Monday of the last complete Monday-to-Sunday week when it has no weekly summary.
    std::optional<std::string>
    missingWeeklySummaryWeek(std::optional<WallClock::TimePoint> now = std::nullopt);

private:
    const std::shared_ptr<Scheduler> scheduler_;
    const std::shared_ptr<MemoryRepository> repository_;
    const MeetingFinalizer finalize_;
    const std::shared_ptr<const WallClock> clock_;
    const Calendar calendar_;
};

} // namespace kelvor
