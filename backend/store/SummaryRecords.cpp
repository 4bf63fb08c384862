#include "store/SummaryRecords.h"

#include "store/RowDecoding.h"

namespace kelvor {

namespace col = rowdecoding;

DailySummary DailySummary::fromRow(const Row& row) {
    DailySummary daily;
    daily.id = col::integer(row, "id");
    daily.summaryDate = col::text(row, "summary_date");
    daily.summary = col::text(row, "summary");
    return daily;
}

WeeklySummary WeeklySummary::fromRow(const Row& row) {
    WeeklySummary weekly;
    weekly.id = col::integer(row, "id");
    weekly.weekStart = col::text(row, "week_start");
    weekly.weekEnd = col::text(row, "week_end");
    weekly.summary = col::text(row, "summary");
    return weekly;
}

DailyBatchEventLogEntry DailyBatchEventLogEntry::fromRow(const Row& row) {
    DailyBatchEventLogEntry entry;
    entry.rawEventID = col::integer(row, "raw_event_id");
    entry.action = col::text(row, "action");
    entry.newContent = col::optionalText(row, "new_content");
    entry.processedAt = col::text(row, "processed_at");
    return entry;
}

} // namespace kelvor
