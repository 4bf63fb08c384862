#include "memory/Forgetting.h"
#include "memory/MemoryService.h"
#include "repository/RepositoryFixture.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class MemoryServiceDeletionTest : public RepositoryFixture {
protected:
    std::int64_t addEvent(const std::string& createdAt,
                          const std::string& occurredAt = "2024-04-01T10:00:00Z") {
        db->run(
            "INSERT INTO raw_events (app_name, occurred_at, title, category, created_at) VALUES (?, ?, ?, ?, "
            "datetime('now', ?))",
            {"Safari", occurredAt, "title", "read", createdAt});
        return db->lastInsertRowID();
    }
    void addEntity(const std::string& id, const std::string& createdAt) {
        db->run(
            "INSERT INTO entities (id, type, name, created_at) VALUES (?, 'person', ?, datetime('now', ?))",
            {id, id, createdAt});
    }

    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
    MemoryService service{repository, backend, MemoryService::Hooks{}, clock};
};

TEST_F(MemoryServiceDeletionTest, SingleDeletionsAnswerWhetherSomethingWent) {
    const std::int64_t event = addEvent("-1 hours");
    addEntity("e1", "-1 hours");
    EXPECT_FALSE(service.deleteEvent(event + 100));
    EXPECT_TRUE(service.deleteEvent(event));
    EXPECT_FALSE(service.deleteEvent(event));
    EXPECT_FALSE(service.deleteEntity("nobody"));
    EXPECT_TRUE(service.deleteEntity("e1"));
    EXPECT_EQ(count("raw_events") + count("entities"), 0);
}

TEST_F(MemoryServiceDeletionTest, WindowsCountFromWhenMemoryWasFiled) {
    addEvent("-1 hours", "2024-03-01T10:00:00Z"); // happened last month, filed an hour ago
    addEvent("-25 hours");
    addEvent("-8 days");
    addEntity("two-days", "-2 days");
    const auto day = service.deleteMemories(MemoryDeletionWindow::pastDay);
    EXPECT_EQ(day.events, 1);
    EXPECT_EQ(day.entities, 0);
    const auto week = service.deleteMemories(MemoryDeletionWindow::pastWeek);
    EXPECT_EQ(week.events, 1);
    EXPECT_EQ(week.entities, 1);
    EXPECT_EQ(count("raw_events"), 1);
}

TEST_F(MemoryServiceDeletionTest, WindowTexts) {
    EXPECT_EQ(memoryDeletionWindowFromText("pastDay"), MemoryDeletionWindow::pastDay);
    EXPECT_EQ(memoryDeletionWindowFromText("pastWeek"), MemoryDeletionWindow::pastWeek);
    EXPECT_EQ(memoryDeletionWindowFromText("PastDay"), std::nullopt);
    EXPECT_EQ(memoryDeletionWindowModifier(MemoryDeletionWindow::pastWeek), "-7 days");
    EXPECT_EQ(memoryDeletionWindowText(MemoryDeletionWindow::pastDay), "pastDay");
}

TEST_F(MemoryServiceDeletionTest, WipeReportsEveryTableAndIdsKeepGrowing) {
    const std::int64_t before =
        repo->enqueueInboxEvent("Mail", "2024-05-06T10:00:00Z", "t", std::nullopt, {}, {}).id;
    addEvent("-1 hours");
    const auto counts = service.deleteAllMemory();
    EXPECT_EQ(counts.at("raw_events"), 1);
    EXPECT_EQ(counts.at("raw_event_inbox"), 1);
    EXPECT_EQ(counts.at("vec_daily_summaries"), 0);
    EXPECT_EQ(service.deleteMemories(MemoryDeletionWindow::pastDay),
              (MemoryRepository::RecentMemoryDeletion{}));
    const RawEventInbox next = service.queueEventReturningRow(EventCreateRequest{
        std::nullopt, "Mail", "t", std::nullopt, nlohmann::json::object(), nlohmann::json::object()});
    EXPECT_GT(next.id, before);
}

TEST_F(MemoryServiceDeletionTest, EventsOfOneUtcDay) {
    addEvent("-1 hours", "2024-05-06T23:59:59Z");
    addEvent("-1 hours", "2024-05-06T00:00:00Z");
    addEvent("-1 hours", "2024-05-07T00:00:00Z");
    const auto day = service.eventsForDate("2024-05-06", std::nullopt);
    ASSERT_EQ(day.count, 2);
    EXPECT_EQ(day.events[0].occurredAt, "2024-05-06T00:00:00Z");
    EXPECT_EQ(service.eventsForDate("2024-05-06", "Mail").count, 0);
    EXPECT_EQ(service.eventsForDate("not a date", std::nullopt).count, 0);
}

TEST_F(MemoryServiceDeletionTest, ForgettingConstants) {
    EXPECT_DOUBLE_EQ(Forgetting::decayFactor(Forgetting::eventHalfLifeDays), 0.8705505632961241);
    EXPECT_DOUBLE_EQ(Forgetting::decayFactor(Forgetting::entityHalfLifeDays), 0.8977865850653692);
    // Below the retrieval minimum nothing decays, but the windows still rotate.
    db->execute("INSERT INTO memory_counters (key, value) VALUES ('retr_events_w0', 7)");
    addEvent("-1 hours");
    EXPECT_EQ(Forgetting::runWeeklySweep(*repo), ForgettingSweepResult{});
    EXPECT_EQ(db->scalar("SELECT value FROM memory_counters WHERE key = 'retr_events_w1'")->asInteger(), 7);
    EXPECT_EQ(count("raw_events", "reference_score = 1.0"), 1);
    EXPECT_EQ(Forgetting::reapIncubatingEntities(*repo), IncubationReaperResult{});
}

} // namespace
} // namespace kelvor::testing
