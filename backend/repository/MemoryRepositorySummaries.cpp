#include "repository/MemoryRepository.h"
#include "repository/RepositoryRows.h"
#include "store/RepositoryError.h"

#include <sqlite3.h>

namespace kelvor {

namespace {

using repository_rows::decodeAll;
using repository_rows::decodeFirst;

// Only another writer removing the row between the commit and the read could
// get here; the upsert must not return a made-up record.
DatabaseError missingAfterUpsert(const std::string& table, const std::string& key) {
    return DatabaseError(SQLITE_NOTFOUND, "row of " + table + " not found after upsert: " + key);
}

} // namespace

std::int64_t MemoryRepository::clearBatchLog(const std::string& targetDate) {
    return transaction([&](Transaction& tx) {
        return tx.run("DELETE FROM daily_batch_event_log WHERE target_date = ?",
                      {SQLValue::text(targetDate)});
    });
}

std::vector<DailyBatchEventLogEntry> MemoryRepository::batchLogEntries(const std::string& targetDate) {
    return withDatabase([&](Database& db) {
        return decodeAll<DailyBatchEventLogEntry>(
            db.query("SELECT l.raw_event_id, l.action, l.new_content, l.processed_at\n"
                     "FROM daily_batch_event_log l\n"
                     "JOIN raw_events e ON e.id = l.raw_event_id\n"
                     "WHERE l.target_date = ?\n"
                     "ORDER BY e.occurred_at ASC, e.id ASC",
                     {SQLValue::text(targetDate)}));
    });
}

void MemoryRepository::recordBatchLogEntry(const std::string& targetDate, std::int64_t rawEventID,
                                           const std::string& action,
                                           const std::optional<std::string>& newContent) {
    if (action != "skip" && action != "update") {
        throw RepositoryError::invalidBatchAction(action);
    }
    transaction([&](Transaction& tx) {
        tx.run(
            "INSERT OR REPLACE INTO daily_batch_event_log (target_date, raw_event_id, action, new_content)\n"
            "VALUES (?, ?, ?, ?)",
            {SQLValue::text(targetDate), SQLValue::integer(rawEventID), SQLValue::text(action),
             newContent ? SQLValue::text(*newContent) : SQLValue::null()});
    });
}

DailySummary MemoryRepository::upsertDailySummary(const std::string& date, const std::string& summary) {
    return withDatabase([&](Database&) {
        transaction([&](Transaction& tx) {
            const auto existing = tx.query("SELECT id FROM daily_summaries WHERE summary_date = ?", {date});
            if (!existing.empty()) {
                tx.run("UPDATE daily_summaries SET summary = ? WHERE summary_date = ?", {summary, date});
            } else {
                tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES (?, ?)", {date, summary});
            }
        });
        auto stored = dailySummary(date);
        if (!stored) {
            throw missingAfterUpsert("daily_summaries", date);
        }
        return *stored;
    });
}

WeeklySummary MemoryRepository::upsertWeeklySummary(const std::string& weekStart, const std::string& weekEnd,
                                                    const std::string& summary) {
    return withDatabase([&](Database&) {
        transaction([&](Transaction& tx) {
            const auto existing =
                tx.query("SELECT id FROM weekly_summaries WHERE week_start = ?", {weekStart});
            if (!existing.empty()) {
                tx.run("UPDATE weekly_summaries SET week_end = ?, summary = ? WHERE week_start = ?",
                       {weekEnd, summary, weekStart});
            } else {
                tx.run("INSERT INTO weekly_summaries (week_start, week_end, summary) VALUES (?, ?, ?)",
                       {weekStart, weekEnd, summary});
            }
        });
        auto stored = weeklySummary(weekStart);
        if (!stored) {
            throw missingAfterUpsert("weekly_summaries", weekStart);
        }
        return *stored;
    });
}

std::optional<DailySummary> MemoryRepository::dailySummary(const std::string& date) {
    return withDatabase([&](Database& db) {
        return decodeFirst<DailySummary>(
            db.query("SELECT * FROM daily_summaries WHERE summary_date = ?", {date}));
    });
}

std::optional<WeeklySummary> MemoryRepository::weeklySummary(const std::string& weekStart) {
    return withDatabase([&](Database& db) {
        return decodeFirst<WeeklySummary>(
            db.query("SELECT * FROM weekly_summaries WHERE week_start = ?", {weekStart}));
    });
}

std::vector<DailySummary> MemoryRepository::dailySummaries(const std::string& fromDate,
                                                           const std::string& toDate) {
    return withDatabase([&](Database& db) {
        return decodeAll<DailySummary>(db.query("SELECT * FROM daily_summaries\n"
                                                "WHERE summary_date >= ? AND summary_date <= ?\n"
                                                "ORDER BY summary_date ASC",
                                                {fromDate, toDate}));
    });
}

std::vector<DailySummary> MemoryRepository::recentDailySummaries(std::int64_t days) {
    return withDatabase([&](Database& db) {
        return decodeAll<DailySummary>(
            db.query("SELECT * FROM daily_summaries\n"
                     "WHERE summary_date >= date('now', ? || ' days') AND summary_date < date('now')\n"
                     "ORDER BY summary_date ASC",
                     {SQLValue::text("-" + std::to_string(days))}));
    });
}

std::vector<DailySummary> MemoryRepository::latestDailySummaries(std::int64_t limit) {
    return withDatabase([&](Database& db) {
        return decodeAll<DailySummary>(db.query(
            "SELECT * FROM daily_summaries ORDER BY summary_date DESC LIMIT ?", {SQLValue::integer(limit)}));
    });
}

std::vector<DailySummary> MemoryRepository::dailySummariesForDates(const std::vector<std::string>& dates) {
    if (dates.empty()) {
        return {};
    }
    std::string placeholders;
    std::vector<SQLValue> values;
    values.reserve(dates.size());
    for (const std::string& date : dates) {
        placeholders += placeholders.empty() ? "?" : ",?";
        values.push_back(SQLValue::text(date));
    }
    return withDatabase([&](Database& db) {
        return decodeAll<DailySummary>(db.query("SELECT * FROM daily_summaries WHERE summary_date IN (" +
                                                    placeholders + ") ORDER BY summary_date ASC",
                                                values));
    });
}

std::vector<WeeklySummary> MemoryRepository::latestWeeklySummaries(std::int64_t limit) {
    return withDatabase([&](Database& db) {
        return decodeAll<WeeklySummary>(db.query(
            "SELECT * FROM weekly_summaries ORDER BY week_start DESC LIMIT ?", {SQLValue::integer(limit)}));
    });
}

} // namespace kelvor
