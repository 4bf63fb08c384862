#include "repository/RepositoryFixture.h"
#include "store/RepositoryError.h"

namespace kelvor::testing {
namespace {

class MemoryRepositorySummariesTest : public RepositoryFixture {
protected:
    std::int64_t rawEvent(const std::string& occurredAt) {
        db->run("INSERT INTO raw_events (app_name, occurred_at, title) VALUES ('A', ?, 'T')", {occurredAt});
        return db->lastInsertRowID();
    }

    // A date relative to the database's own "today".
    std::string sqliteDate(const std::string& modifier) {
        return *db->scalar("SELECT date('now', ?)", {modifier})->asText();
    }
};

TEST_F(MemoryRepositorySummariesTest, DailyUpsertKeepsOneRowAndItsID) {
    const DailySummary first = repo->upsertDailySummary("2024-05-06", "first");
    EXPECT_GT(first.id, 0);
    EXPECT_EQ(first.summaryDate, "2024-05-06");
    EXPECT_EQ(first.summary, "first");
    const DailySummary second = repo->upsertDailySummary("2024-05-06", "second");
    EXPECT_EQ(second, (DailySummary{first.id, "2024-05-06", "second"}));
    EXPECT_EQ(count("daily_summaries"), 1);
    EXPECT_EQ(repo->dailySummary("2024-05-06"), second);
    EXPECT_EQ(repo->dailySummary("2024-05-07"), std::nullopt);
}

TEST_F(MemoryRepositorySummariesTest, WeeklyUpsertReplacesEndAndSummary) {
    const WeeklySummary first = repo->upsertWeeklySummary("2024-05-06", "2024-05-12", "w1");
    const WeeklySummary second = repo->upsertWeeklySummary("2024-05-06", "2024-05-13", "w2");
    EXPECT_EQ(second, (WeeklySummary{first.id, "2024-05-06", "2024-05-13", "w2"}));
    EXPECT_EQ(count("weekly_summaries"), 1);
    EXPECT_EQ(repo->weeklySummary("2024-05-06"), second);
    EXPECT_EQ(repo->weeklySummary("2024-05-13"), std::nullopt);
}

TEST_F(MemoryRepositorySummariesTest, DailyReads) {
    for (const char* date : {"2024-05-03", "2024-05-01", "2024-05-05", "2024-05-02"}) {
        repo->upsertDailySummary(date, std::string("s") + date);
    }
    auto dates = [](const std::vector<DailySummary>& summaries) {
        std::vector<std::string> out;
        for (const auto& s : summaries) {
            out.push_back(s.summaryDate);
        }
        return out;
    };
    using Dates = std::vector<std::string>;
    EXPECT_EQ(dates(repo->dailySummaries("2024-05-02", "2024-05-03")), (Dates{"2024-05-02", "2024-05-03"}));
    EXPECT_EQ(dates(repo->latestDailySummaries(2)), (Dates{"2024-05-05", "2024-05-03"}));
    EXPECT_TRUE(repo->latestDailySummaries(0).empty());
    EXPECT_EQ(repo->latestDailySummaries(-1).size(), 4U);
    EXPECT_EQ(dates(repo->dailySummariesForDates({"2024-05-05", "2024-05-01", "2024-05-05", "2024-06-01"})),
              (Dates{"2024-05-01", "2024-05-05"}));
    EXPECT_TRUE(repo->dailySummariesForDates({}).empty());

    repo->upsertWeeklySummary("2024-04-29", "2024-05-05", "a");
    repo->upsertWeeklySummary("2024-05-06", "2024-05-12", "b");
    const auto weeks = repo->latestWeeklySummaries(1);
    ASSERT_EQ(weeks.size(), 1U);
    EXPECT_EQ(weeks.front().weekStart, "2024-05-06");
}

TEST_F(MemoryRepositorySummariesTest, RecentDailySummariesExcludeToday) {
    for (const char* modifier : {"-8 days", "-7 days", "-1 day", "+0 days"}) {
        repo->upsertDailySummary(sqliteDate(modifier), modifier);
    }
    const auto week = repo->recentDailySummaries(7);
    ASSERT_EQ(week.size(), 2U);
    EXPECT_EQ(week[0].summaryDate, sqliteDate("-7 days"));
    EXPECT_EQ(week[1].summaryDate, sqliteDate("-1 day"));
    EXPECT_TRUE(repo->recentDailySummaries(0).empty());
    EXPECT_TRUE(repo->recentDailySummaries(-3).empty());
}

TEST_F(MemoryRepositorySummariesTest, BatchLog) {
    const auto late = rawEvent("2024-05-06T18:00:00Z");
    const auto early = rawEvent("2024-05-06T08:00:00Z");

    repo->recordBatchLogEntry("2024-05-06", late, "skip", std::nullopt);
    repo->recordBatchLogEntry("2024-05-06", early, "update", std::nullopt);
    auto entries = repo->batchLogEntries("2024-05-06");
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].rawEventID, early);
    EXPECT_EQ(entries[0].newContent, std::nullopt);
    EXPECT_EQ(entries[1].rawEventID, late);
    EXPECT_EQ(entries[1].action, "skip");

    // Replacing the entry stamps it again.
    db->execute("UPDATE daily_batch_event_log SET processed_at = '2000-01-01 00:00:00'");
    repo->recordBatchLogEntry("2024-05-06", late, "update", "new text");
    entries = repo->batchLogEntries("2024-05-06");
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].action, "update");
    EXPECT_EQ(entries[1].newContent, "new text");
    EXPECT_NE(entries[1].processedAt, "2000-01-01 00:00:00");
    EXPECT_EQ(entries[0].processedAt, "2000-01-01 00:00:00");

    EXPECT_EQ(repo->clearBatchLog("2024-05-07"), 0);
    EXPECT_EQ(repo->clearBatchLog("2024-05-06"), 2);
    EXPECT_TRUE(repo->batchLogEntries("2024-05-06").empty());
}

TEST_F(MemoryRepositorySummariesTest, BatchLogRefusesUnknownActionsAndEvents) {
    const auto event = rawEvent("2024-05-06T08:00:00Z");
    for (const char* action : {"Skip", "", "delete"}) {
        try {
            repo->recordBatchLogEntry("2024-05-06", event, action, std::nullopt);
            ADD_FAILURE() << action;
        } catch (const RepositoryError& error) {
            EXPECT_EQ(error, RepositoryError::invalidBatchAction(action));
        }
    }
    EXPECT_THROW(repo->recordBatchLogEntry("2024-05-06", event + 100, "skip", std::nullopt), DatabaseError);
    EXPECT_EQ(count("daily_batch_event_log"), 0);
}

} // namespace
} // namespace kelvor::testing
