#include "memory/MemoryService.h"
#include "repository/SearchFixture.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class MemoryServiceQueriesTest : public SearchFixture {
protected:
    MemoryServiceQueriesTest()
        : repository(repository_.get(), [](MemoryRepository*) {}),
          service(repository, backend_, MemoryService::Hooks{}) {}

    double eventScore(std::int64_t id) {
        return db_->scalar("SELECT reference_score FROM raw_events WHERE id = ?", {id})
            ->asReal()
            .value_or(-1);
    }
    double entityScore(const std::string& id) {
        return db_->scalar("SELECT reference_score FROM entities WHERE id = ?", {id})->asReal().value_or(-1);
    }

    std::shared_ptr<MemoryRepository> repository;
    MemoryService service;
};

TEST_F(MemoryServiceQueriesTest, EventSearchBumpsExactlyItsHits) {
    const std::int64_t near = addEvent({.text = "quarterly planning", .distance = 0.1F, .near = "planning"});
    const std::int64_t farther =
        addEvent({.text = "quarterly planning", .distance = 0.2F, .near = "planning"});
    const std::int64_t unrelated = addEvent({.text = "lunch menu", .distance = 9.0F, .near = "lunch"});
    const double before = eventScore(unrelated);

    const auto result = service.searchEvents("planning", 2);
    EXPECT_EQ(result.query, "planning");
    ASSERT_EQ(result.count, 2);
    ASSERT_EQ(result.results.size(), 2U);
    EXPECT_EQ(result.results[0].event.id, near);
    EXPECT_EQ(result.results[1].event.id, farther);
    EXPECT_DOUBLE_EQ(eventScore(near), before + 1.0);
    EXPECT_DOUBLE_EQ(eventScore(farther), before + 1.0);
    EXPECT_DOUBLE_EQ(eventScore(unrelated), before);
    EXPECT_EQ(counter("retr_events_w0"), 1);
}

TEST_F(MemoryServiceQueriesTest, AMissStillCountsARetrieval) {
    const auto result = service.searchEvents("nothing stored", 5);
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(counter("retr_events_w0"), 1);
}

TEST_F(MemoryServiceQueriesTest, EntitySearchSkipsIncubatingAndBumpsHits) {
    addEntity({.id = "e1", .name = "Ada", .text = "ada lovelace", .distance = 0.1F, .near = "ada"});
    addEntity({.id = "e2",
               .name = "Adam",
               .promoted = false,
               .text = "ada lovelace",
               .distance = 0.05F,
               .near = "ada"});
    const auto result = service.searchEntities("ada", 5, std::nullopt);
    ASSERT_EQ(result.count, 1);
    EXPECT_EQ(result.results[0].entity.id, "e1");
    EXPECT_DOUBLE_EQ(entityScore("e1"), 2.0);
    EXPECT_DOUBLE_EQ(entityScore("e2"), 0.0);
    EXPECT_EQ(counter("retr_entities_w0"), 1);
    // Lookups see incubating entities.
    EXPECT_TRUE(service.entity("e2").has_value());
    EXPECT_EQ(service.recentEntities(std::nullopt, 10).count, 2);
}

TEST_F(MemoryServiceQueriesTest, AFailedEmbeddingBumpsNothing) {
    backend_->failCalls(std::make_exception_ptr(std::runtime_error("model missing")));
    EXPECT_THROW(service.searchEvents("planning", 2), std::runtime_error);
    EXPECT_EQ(counter("retr_events_w0"), std::nullopt);
}

TEST_F(MemoryServiceQueriesTest, DailySummaryFormsInPrecedence) {
    for (const char* date : {"2024-05-01", "2024-05-02", "2024-05-03"}) {
        repository->upsertDailySummary(date, std::string("summary of ") + date);
    }
    const auto range = service.dailySummaries(std::nullopt, "2024-05-02", "2024-05-03");
    ASSERT_EQ(range.count, 2);
    EXPECT_EQ(range.items[0].summaryDate, "2024-05-02");
    const auto latest = service.dailySummaries(std::nullopt, "2024-05-02", std::nullopt);
    ASSERT_EQ(latest.count, 3);
    EXPECT_EQ(latest.items[0].summaryDate, "2024-05-03");
    EXPECT_EQ(service.dailySummaries(0, "2024-05-01", "2024-05-03").count, 0);
    EXPECT_TRUE(service.dailySummary("2024-05-01").has_value());
    EXPECT_FALSE(service.weeklySummary("2024-04-29").has_value());
}

} // namespace
} // namespace kelvor::testing
