#include "memory/batch/BatchProcessor.h"

#include "inference/LLMBackend.h"
#include "inference/MLTasks.h"
#include "repository/MemoryRepository.h"
#include "store/Timestamps.h"
#include "util/Text.h"

#include <chrono>
#include <map>

namespace kelvor {

namespace {

using namespace std::chrono;

std::optional<year_month_day> parseDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t widths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t j = starts[i]; j < starts[i] + widths[i]; ++j) {
            if (text[j] < '0' || text[j] > '9') {
                return std::nullopt;
            }
            parts[i] = parts[i] * 10 + (text[j] - '0');
        }
    }
    const year_month_day date{year{parts[0]}, month{static_cast<unsigned>(parts[1])},
                              day{static_cast<unsigned>(parts[2])}};
    return date.ok() ? std::optional(date) : std::nullopt;
}

// The first 16 characters with every "T" made a blank.
std::string clockText(std::string text) {
    if (graphemeCount(text) > 16) {
        text = std::string(graphemePrefix(text, 16));
    }
    for (char& c : text) {
        if (c == 'T') {
            c = ' ';
        }
    }
    return text;
}

std::string nonEmptyText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

BatchProcessor::BatchProcessor(std::shared_ptr<MemoryRepository> repo, std::shared_ptr<LLMBackend> backend,
                               std::shared_ptr<SchedulerGate> gate, std::shared_ptr<const WallClock> clock)
    : repo_(std::move(repo)),
      backend_(std::move(backend)),
      gate_(std::move(gate)),
      clock_(std::move(clock)) {}

std::string BatchProcessor::isoDateAddingDays(std::int64_t days, WallClock::TimePoint time) {
    return isoDate(time + std::chrono::days{days});
}

std::optional<std::string> BatchProcessor::shiftISODate(std::int64_t days, const std::string& date) {
    const auto parsed = parseDate(date);
    if (!parsed) {
        return std::nullopt;
    }
    return isoDate(sys_days{*parsed} + std::chrono::days{days});
}

std::string BatchProcessor::formatCalendarEvents(const std::vector<RawEvent>& events) {
    if (events.empty()) {
        return "No calendar events scheduled.";
    }
    std::vector<std::string> lines;
    for (const RawEvent& event : events) {
        std::string start = nonEmptyText(event.criticalData, "start");
        if (!event.criticalData.is_object() || !event.criticalData.contains("start") ||
            !event.criticalData.at("start").is_string()) {
            start = event.occurredAt;
        }
        const std::string end = nonEmptyText(event.criticalData, "end");
        std::string range = start.empty() ? std::string() : clockText(start);
        if (!end.empty()) {
            range += "\u2013" + clockText(end);
        }
        lines.push_back("\u2022 " + range + "  " + event.title);
        if (const std::string location = nonEmptyText(event.criticalData, "location"); !location.empty()) {
            lines.push_back("  Location: " + location);
        }
        const nlohmann::json* attendees = nullptr;
        if (event.criticalData.is_object() && event.criticalData.contains("attendees") &&
            event.criticalData.at("attendees").is_array()) {
            attendees = &event.criticalData.at("attendees");
        } else if (event.largeData.is_object() && event.largeData.contains("attendees") &&
                   event.largeData.at("attendees").is_array()) {
            attendees = &event.largeData.at("attendees");
        }
        std::vector<std::string> names;
        if (attendees != nullptr) {
            for (const nlohmann::json& attendee : *attendees) {
                if (!attendee.is_object()) {
                    continue;
                }
                if (std::string name = nonEmptyText(attendee, "name"); !name.empty()) {
                    names.push_back(std::move(name));
                } else if (std::string email = nonEmptyText(attendee, "email"); !email.empty()) {
                    names.push_back(std::move(email));
                }
            }
        }
        if (!names.empty()) {
            std::string line = "  Attendees: ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                line += (i == 0 ? "" : ", ") + names[i];
            }
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i == 0 ? "" : "\n") + lines[i];
    }
    return text;
}

template <typename Batch> auto BatchProcessor::releasingHeavyModel(Batch&& batch) {
    try {
        auto result = batch();
        backend_->unloadHeavyModel();
        return result;
    } catch (...) {
        try {
            backend_->unloadHeavyModel();
        } catch (...) {
            // The batch's own error is the one to report.
        }
        throw;
    }
}

DailyBatchResult BatchProcessor::run(const std::optional<std::string>& targetDate, std::stop_token stop) {
    return releasingHeavyModel([&] { return runDailyBatch(targetDate, stop); });
}

DailyBatchResult BatchProcessor::runDailyBatch(const std::optional<std::string>& targetDate,
                                               std::stop_token stop) {
    const std::string date = targetDate.value_or(isoDateAddingDays(-1, clock_->now()));
    const auto upcoming = shiftISODate(1, date);
    if (!upcoming) {
        throw BatchProcessorError::invalidDate(date);
    }
    const std::string calendar = formatCalendarEvents(repo_->eventsForAppOnDay("Calendar", *upcoming));
    const std::vector<RawEvent> events = repo_->eventsOnDay(date);
    DailyBatchResult result;
    result.date = date;
    if (events.empty()) {
        repo_->clearBatchLog(date);
        result.skipped = true;
        result.reason = "no events";
        return result;
    }
    result.upcomingDate = *upcoming;

    std::map<std::int64_t, DailyBatchEventLogEntry> checkpoints;
    std::string running;
    std::int64_t skips = 0;
    for (DailyBatchEventLogEntry& entry : repo_->batchLogEntries(date)) {
        if (entry.action == "update" && entry.newContent && !entry.newContent->empty()) {
            running += (running.empty() ? "" : "\n\n") + *entry.newContent;
        } else if (entry.action == "skip") {
            ++skips;
        }
        checkpoints.emplace(entry.rawEventID, std::move(entry));
    }
    const auto total = static_cast<std::int64_t>(events.size());
    const auto aborted = [&](const char* stage, std::int64_t completed, BatchAbortSource reason) {
        result.aborted = true;
        result.abortStage = stage;
        result.eventsCompleted = completed;
        result.eventsTotal = total;
        result.abortReason = reason;
        return result;
    };

    for (std::size_t position = 0; position < events.size(); ++position) {
        const RawEvent& event = events[position];
        if (checkpoints.contains(event.id)) {
            continue;
        }
        if (const auto abort = SchedulerGate::checkAbort(gate_.get(), stop)) {
            return aborted("event_loop", static_cast<std::int64_t>(position), *abort);
        }
        const ProcessEventResult decision = MLTasks::processEventForBatch(
            *backend_,
            EventInput{event.appName, event.occurredAt, event.title, event.criticalData, event.largeData},
            running, calendar, stop);
        const bool update = decision.action == ProcessEventResult::Action::update;
        repo_->recordBatchLogEntry(date, event.id, update ? "update" : "skip",
                                   update ? decision.newContent : std::nullopt);
        if (!update) {
            ++skips;
        } else if (decision.newContent && !decision.newContent->empty()) {
            running += (running.empty() ? "" : "\n\n") + *decision.newContent;
        }
    }
    if (const auto abort = SchedulerGate::checkAbort(gate_.get(), stop)) {
        return aborted("morning_brief", total, *abort);
    }
    const std::string brief = MLTasks::generateMorningBrief(*backend_, *upcoming, calendar, running, stop);
    result.summary = repo_->upsertDailySummary(date, brief);
    repo_->clearBatchLog(date);
    result.eventsProcessed = total;
    result.eventsSkipped = skips;
    result.entitiesUpserted = 0;
    return result;
}

WeeklyBatchResult BatchProcessor::runWeekly(const std::optional<std::string>& weekEnd, std::stop_token stop) {
    return releasingHeavyModel([&] { return runWeeklyBatch(weekEnd, stop); });
}

WeeklyBatchResult BatchProcessor::runWeeklyBatch(const std::optional<std::string>& weekEnd,
                                                 std::stop_token stop) {
    WeeklyBatchResult result;
    result.weekEnd = weekEnd.value_or(isoDateAddingDays(0, clock_->now()));
    const auto weekStart = shiftISODate(-6, result.weekEnd);
    if (!weekStart) {
        throw BatchProcessorError::invalidDate(result.weekEnd);
    }
    result.weekStart = *weekStart;
    const std::vector<DailySummary> dailies = repo_->dailySummaries(result.weekStart, result.weekEnd);
    if (dailies.empty()) {
        result.skipped = true;
        result.reason = "no daily summaries";
        return result;
    }
    const auto found = static_cast<std::int64_t>(dailies.size());
    std::optional<WeeklySummary> summary = repo_->weeklySummary(result.weekStart);
    if (!summary) {
        if (const auto abort = SchedulerGate::checkAbort(gate_.get(), stop)) {
            result.aborted = true;
            result.abortStage = "weekly_summary";
            result.dailySummariesFound = found;
            result.abortReason = abort;
            return result;
        }
        std::vector<DailySummaryInput> inputs;
        for (const DailySummary& daily : dailies) {
            inputs.push_back(DailySummaryInput{daily.summaryDate, daily.summary});
        }
        const std::string text =
            MLTasks::generateWeeklySummary(*backend_, result.weekStart, result.weekEnd, inputs, stop);
        summary = repo_->upsertWeeklySummary(result.weekStart, result.weekEnd, text);
    }
    result.dailySummariesUsed = found;
    result.summary = summary;
    if (const auto abort = SchedulerGate::checkAbort(gate_.get(), stop)) {
        result.aborted = true;
        result.abortStage = "profile_update";
        result.abortReason = abort;
        return result;
    }
    const std::string current = repo_->userProfile();
    repo_->setUserProfile(MLTasks::updateUserProfile(*backend_, current, summary->summary, stop));
    result.profileUpdated = true;
    return result;
}

} // namespace kelvor
