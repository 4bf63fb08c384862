#include "memory/scheduler/Catchup.h"

#include "repository/MemoryRepository.h"
#include "runtime/Log.h"

#include <ctime>
#include <fmt/format.h>

namespace kelvor {

namespace {

using namespace std::chrono;

std::chrono::year_month_day localDate(WallClock::TimePoint time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                          day{static_cast<unsigned>(local.tm_mday)}};
}

std::string dateText(const year_month_day& date) {
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

} // namespace

Catchup::Catchup(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<MemoryRepository> repository,
                 MeetingFinalizer finalize, std::shared_ptr<const WallClock> clock, Calendar calendar)
    : scheduler_(std::move(scheduler)),
      repository_(std::move(repository)),
      finalize_(std::move(finalize)),
      clock_(std::move(clock)),
      calendar_(calendar ? std::move(calendar) : Calendar(localDate)) {}

std::vector<MeetingPipeline> Catchup::pipelinesAwaitingFinalization() {
    return repository_->listMeetingPipelines(meetingLimit, "summarizing");
}

CatchupResult Catchup::run() {
    std::vector<MeetingPipeline> pipelines;
    try {
        pipelines = pipelinesAwaitingFinalization();
    } catch (const std::exception&) {
        Log::category("scheduler.catchup")->error("catchup meeting resume failed");
        return {};
    }
    CatchupResult result;
    for (const MeetingPipeline& pipeline : pipelines) {
        if (finalize_ && finalize_(pipeline.id).finalized) {
            ++result.meetingsFinalized;
        }
    }
    return result;
}

std::optional<std::string> Catchup::missingDailySummaryDate(std::optional<WallClock::TimePoint> now) {
    const year_month_day today = calendar_(now.value_or(clock_->now()));
    const std::string yesterday = dateText(year_month_day{sys_days{today} - days{1}});
    if (repository_->dailySummary(yesterday)) {
        return std::nullopt;
    }
    return yesterday;
}

std::optional<std::string> Catchup::missingWeeklySummaryWeek(std::optional<WallClock::TimePoint> now) {
    const sys_days today{calendar_(now.value_or(clock_->now()))};
    // weekday: 0 Sunday … 6 Saturday.
    const unsigned weekday = std::chrono::weekday{today}.c_encoding();
    const sys_days sundayPast = weekday == 0 ? today - days{7} : today - days{weekday};
    const std::string weekStart = dateText(year_month_day{sundayPast - days{6}});
    if (repository_->weeklySummary(weekStart)) {
        return std::nullopt;
    }
    return weekStart;
}

} // namespace kelvor
