#pragma once

#include "store/SQLValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kelvor {

// One row of daily_summaries.
struct DailySummary {
    std::int64_t id = 0;
    std::string summaryDate;
    std::string summary;

    static DailySummary fromRow(const Row& row);
    friend bool operator==(const DailySummary&, const DailySummary&) = default;
};

// One row of weekly_summaries.
struct WeeklySummary {
    std::int64_t id = 0;
    std::string weekStart;
    std::string weekEnd;
    std::string summary;

    static WeeklySummary fromRow(const Row& row);
    friend bool operator==(const WeeklySummary&, const WeeklySummary&) = default;
};

// One checkpoint of the daily batch (the target date is the query's key).
struct DailyBatchEventLogEntry {
    std::int64_t rawEventID = 0;
    std::string action;
    std::optional<std::string> newContent;
    std::string processedAt;

    static DailyBatchEventLogEntry fromRow(const Row& row);
    friend bool operator==(const DailyBatchEventLogEntry&, const DailyBatchEventLogEntry&) = default;
};

} // namespace kelvor
