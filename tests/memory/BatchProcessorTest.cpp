#include "memory/batch/BatchProcessor.h"

#include "memory/Pressure.h"
#include "memory/scheduler/Catchup.h"
#include "repository/RepositoryFixture.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using namespace std::chrono;

class BatchProcessorTest : public RepositoryFixture {
protected:
    BatchProcessorTest() {
        gate = std::make_shared<SchedulerGate>(nullptr, [this] {
            ++checks;
            return checks == stopAtCheck ? Pressure::critical : Pressure::normal;
        });
        batches = std::make_unique<BatchProcessor>(repository, backend, gate, clock);
    }

    std::int64_t addEvent(const std::string& app, const std::string& occurredAt, const std::string& title,
                          const nlohmann::json& critical = nlohmann::json::object()) {
        db->run("INSERT INTO raw_events (app_name, occurred_at, title, category, critical_data_json) "
                "VALUES (?, ?, ?, 'read', ?)",
                {app, occurredAt, title, critical.dump()});
        return db->lastInsertRowID();
    }

    void scriptDecision(const std::string& action, const std::string& content = {}) {
        backend->scriptReply(nlohmann::json{{"action", action}, {"new_content", content}}.dump());
    }

    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    std::shared_ptr<SchedulerGate> gate;
    std::unique_ptr<BatchProcessor> batches;
    int checks = 0;
    int stopAtCheck = -1;
};

TEST_F(BatchProcessorTest, DayArithmeticAndDates) {
    EXPECT_EQ(BatchProcessor::shiftISODate(1, "2024-02-28"), "2024-02-29");
    EXPECT_EQ(BatchProcessor::shiftISODate(-6, "2024-04-14"), "2024-04-08");
    EXPECT_EQ(BatchProcessor::shiftISODate(1, "2024-13-01"), std::nullopt);
    EXPECT_EQ(BatchProcessor::shiftISODate(1, "2024-1-01"), std::nullopt);
    EXPECT_EQ(BatchProcessor::isoDateAddingDays(-1, sys_days{year{2024} / 3 / 1} + hours{1}), "2024-02-29");
    try {
        batches->runDailyBatch("2024-13-01");
        FAIL();
    } catch (const BatchProcessorError& error) {
        EXPECT_STREQ(error.what(), "invalid ISO date: 2024-13-01");
    }
    EXPECT_THROW(batches->runWeeklyBatch("April"), BatchProcessorError);
}

TEST_F(BatchProcessorTest, CalendarText) {
    RawEvent full;
    full.title = "Design review";
    full.occurredAt = "2024-04-09T08:00:00Z";
    full.criticalData = {
        {"start", "2024-04-09T09:30:00Z"},
        {"end", "2024-04-09T10:00:00Z"},
        {"location", "Room 4"},
        {"attendees", {{{"name", "Ada"}}, {{"email", "bob@example.com"}}, {{"x", 1}}, "loose"}}};
    RawEvent bare;
    bare.title = "Standup";
    bare.occurredAt = "2024-04-09T11:15:00Z";
    EXPECT_EQ(BatchProcessor::formatCalendarEvents({full, bare}),
              "\u2022 2024-04-09 09:30\u20132024-04-09 10:00  Design review\n"
              "  Location: Room 4\n"
              "  Attendees: Ada, bob@example.com\n"
              "\u2022 2024-04-09 11:15  Standup");
    EXPECT_EQ(BatchProcessor::formatCalendarEvents({}), "No calendar events scheduled.");
}

TEST_F(BatchProcessorTest, ADayWithoutEventsIsSkipped) {
    const auto result = batches->runDailyBatch("2024-05-05");
    EXPECT_TRUE(result.skipped);
    EXPECT_EQ(result.reason, "no events");
    EXPECT_FALSE(result.upcomingDate);
    // Yesterday by default, in UTC.
    EXPECT_EQ(batches->runDailyBatch(std::nullopt).date, "2024-05-05");
}

TEST_F(BatchProcessorTest, AStoppedDayResumesFromItsCheckpoints) {
    addEvent("Mail", "2024-05-05T08:00:00Z", "first");
    addEvent("Mail", "2024-05-05T09:00:00Z", "second");
    addEvent("Mail", "2024-05-05T10:00:00Z", "third");
    scriptDecision("update", "Wrote the plan.");
    scriptDecision("skip");
    stopAtCheck = 3;
    const auto stopped = batches->runDailyBatch("2024-05-05");
    EXPECT_TRUE(stopped.aborted);
    EXPECT_EQ(stopped.abortStage, "event_loop");
    EXPECT_EQ(stopped.eventsCompleted, 2);
    EXPECT_EQ(stopped.eventsTotal, 3);
    EXPECT_EQ(stopped.abortReason, BatchAbortSource::criticalPressure);

    stopAtCheck = -1;
    scriptDecision("update", "Shipped it.");
    backend->scriptReply("Brief for the sixth.");
    const auto done = batches->runDailyBatch("2024-05-05");
    EXPECT_FALSE(done.aborted);
    EXPECT_EQ(done.eventsProcessed, 3);
    EXPECT_EQ(done.eventsSkipped, 1);
    EXPECT_EQ(done.entitiesUpserted, 0);
    ASSERT_TRUE(done.summary);
    EXPECT_EQ(done.summary->summary, "Brief for the sixth.");
    // Only the third event went to the model again, with the first's content as the running summary.
    const auto calls = backend->calls(FakeLLMCall::Kind::generate);
    ASSERT_EQ(calls.size(), 4U);
    EXPECT_NE(calls[2].options->messages.back().content.find("Wrote the plan."), std::string::npos);
    EXPECT_EQ(count("daily_batch_event_log"), 0);
}

TEST_F(BatchProcessorTest, WeeklySummaryIsWrittenOnceAndTheProfileRewritten) {
    EXPECT_EQ(batches->runWeeklyBatch("2024-04-14").reason, "no daily summaries");
    repo->upsertDailySummary("2024-04-07", "outside the week");
    repo->upsertDailySummary("2024-04-08", "Monday");
    repo->upsertDailySummary("2024-04-14", "Sunday");
    stopAtCheck = 2;
    backend->scriptReply("The week in short.");
    const auto stopped = batches->runWeeklyBatch("2024-04-14");
    EXPECT_EQ(stopped.abortStage, "profile_update");
    EXPECT_EQ(stopped.dailySummariesUsed, 2);
    EXPECT_FALSE(stopped.dailySummariesFound);
    ASSERT_TRUE(stopped.summary);
    EXPECT_EQ(stopped.summary->weekStart, "2024-04-08");

    stopAtCheck = -1;
    repo->setUserProfile("Name: Ada");
    backend->scriptReply("   ");
    const auto done = batches->runWeeklyBatch("2024-04-14");
    EXPECT_TRUE(done.profileUpdated);
    EXPECT_EQ(done.summary->summary, "The week in short.");
    EXPECT_EQ(repo->userProfile(), "Name: Ada"); // a blank rewrite keeps the profile
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::generate).size(), 2U);
}

TEST_F(BatchProcessorTest, CatchupFinalisesAtMostFiftyMeetings) {
    for (int i = 0; i < 60; ++i) {
        repo->createMeetingPipeline(
            std::nullopt, "2024-05-06T09:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z",
            "summarizing");
    }
    std::vector<std::string> asked;
    Catchup catchup(nullptr, repository, [&](const std::string& id) {
        asked.push_back(id);
        return MeetingFinalizeResult{id, asked.size() % 2 == 0, std::nullopt, 0, std::nullopt};
    });
    const auto result = catchup.run();
    EXPECT_EQ(asked.size(), 50U);
    EXPECT_EQ(result, (CatchupResult{false, false, 25}));
    EXPECT_EQ(repo->meetingPipeline(asked.front())->startedAt, "2024-05-06T09:59:00Z");
}

TEST_F(BatchProcessorTest, CatchupFindsTheMissedDayAndWeek) {
    const auto utc = [](WallClock::TimePoint time) { return year_month_day{floor<days>(time)}; };
    Catchup catchup(nullptr, repository, {}, clock, utc);
    const auto at = [](int d) { return sys_days{year{2024} / 4 / d} + hours{1}; };
    EXPECT_EQ(catchup.missingWeeklySummaryWeek(at(15)), "2024-04-08"); // Monday
    EXPECT_EQ(catchup.missingWeeklySummaryWeek(at(14)), "2024-04-01"); // Sunday
    EXPECT_EQ(catchup.missingWeeklySummaryWeek(at(17)), "2024-04-08"); // Wednesday
    EXPECT_EQ(catchup.missingDailySummaryDate(at(15)), "2024-04-14");
    repo->upsertDailySummary("2024-04-14", "done");
    EXPECT_EQ(catchup.missingDailySummaryDate(at(15)), std::nullopt);
    EXPECT_EQ(catchup.run(), CatchupResult{});
}

} // namespace
} // namespace kelvor::testing
