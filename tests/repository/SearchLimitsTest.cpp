#include "SearchFixture.h"
#include "repository/EventVectorIndex.h"
#include "repository/MemoryRepositorySearchSupport.h"

#include <algorithm>
#include <atomic>

namespace kelvor::testing {
namespace {

using Ids = std::vector<std::int64_t>;

// Large inputs must never make a search or a list statement fail: sqlite-vec reads
// at most 4096 neighbours, SQLite binds at most 32,766 values per statement.
class SearchLimitsTest : public SearchFixture {
protected:
    // Counts the nearest-neighbour statements the vector leg answers (each one a
    // scan of the in-memory copy).
    class KnnStatementCounter {
    public:
        explicit KnnStatementCounter(Database&) {
            count_ = 0;
            EventVectorIndex::setScanProbe([] { ++count_; });
        }
        KnnStatementCounter(const KnnStatementCounter&) = delete;
        KnnStatementCounter& operator=(const KnnStatementCounter&) = delete;
        ~KnnStatementCounter() { EventVectorIndex::setScanProbe(nullptr); }
        [[nodiscard]] int count() const { return count_; }

    private:
        static inline std::atomic<int> count_{0};
    };
};

TEST_F(SearchLimitsTest, LimitsBeyondTheNeighbourCapStillSearch) {
    const std::int64_t near = addEvent({.text = "budget review", .distance = 0.1F});
    const std::int64_t far = addEvent({.text = "other words", .distance = 0.5F});
    addEntity({.id = "e1", .name = "ada", .text = "budget review", .distance = 0.1F});
    for (const std::int64_t limit : {1025, 5000, 1'000'000}) {
        SCOPED_TRACE(limit);
        const auto events =
            repository_->hybridSearchEvents("budget review", limit, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(idsOf(events), (Ids{near, far}));
        EXPECT_EQ(idsOf(repository_->hybridSearchEntities("budget review", limit, std::nullopt)),
                  (std::vector<std::string>{"e1"}));
    }
    EXPECT_EQ(search_support::nearestNeighbourLimit(candidateLimit(5000)), 4096);
}

TEST_F(SearchLimitsTest, ManyFilterValuesRunABoundedNumberOfNeighbourStatements) {
    const std::int64_t wanted = addEvent(
        {.appName = "app7", .occurredAt = "2024-03-15T10:00:00Z", .category = "cat3", .distance = 0.1F});
    // Closer, but outside the filters.
    addEvent(
        {.appName = "stranger", .occurredAt = "2024-03-15T10:00:00Z", .category = "cat3", .distance = 0.05F});
    addEvent(
        {.appName = "app7", .occurredAt = "2025-01-01T10:00:00Z", .category = "cat3", .distance = 0.05F});
    std::vector<std::string> apps;
    std::vector<std::string> categories;
    std::vector<DateRangeFilter> days;
    for (int i = 0; i < 1500; ++i) {
        apps.push_back("app" + std::to_string(i));
        apps.push_back("app" + std::to_string(i)); // repeated values change nothing
    }
    for (int i = 0; i < 10; ++i) {
        categories.push_back("cat" + std::to_string(i));
    }
    for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= 28; day += 2) {
            char date[32];
            std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
            days.push_back({date, std::nullopt});
        }
    }
    const KnnStatementCounter counter(*db_);
    const auto vectorIds = repository_->vectorEventCandidates(blobNear("query", 0.0F), apps, days, categories,
                                                              candidateLimit(10));
    EXPECT_LE(counter.count(), static_cast<int>(MemoryRepository::maxKnnStatements));
    EXPECT_GE(counter.count(), 1);
    EXPECT_EQ(vectorIds, Ids{wanted});
}

TEST_F(SearchLimitsTest, FewCombinationsStillRunOneStatementEach) {
    addEvent({.appName = "Mail", .category = "read", .distance = 0.1F});
    const KnnStatementCounter counter(*db_);
    repository_->vectorEventCandidates(blobNear("query", 0.0F), std::vector<std::string>{"Mail", "Notes"},
                                       std::nullopt, std::vector<std::string>{"read", "code", "read"}, 4);
    EXPECT_EQ(counter.count(), 4);
}

TEST_F(SearchLimitsTest, LongAppListsReachTheLexicalLegAsOneValue) {
    const std::int64_t event = addEvent({.appName = "app1999", .text = "budget review"});
    addEvent({.appName = "stranger", .text = "budget review"});
    std::vector<std::string> apps;
    for (int i = 0; i < 40'000; ++i) {
        apps.push_back("app" + std::to_string(i));
    }
    const FtsStatement statement =
        MemoryRepository::lexicalEventCandidates("budget review", apps, std::nullopt, std::nullopt, 4);
    EXPECT_LE(statement.bindings.size(), 2U);
    EXPECT_EQ(idsOf(repository_->hybridSearchEvents("budget review", 10, apps, std::nullopt, std::nullopt,
                                                    MemoryRepository::HybridSearchMode::lexical)),
              Ids{event});
}

TEST_F(SearchLimitsTest, CandidateListsLongerThanOneStatementTakesAreReadInSlices) {
    const std::int64_t first = addEvent({.text = "x"});
    const std::int64_t second = addEvent({.text = "y"});
    Ids ranked;
    for (std::int64_t id = 1'000'000; id < 1'040'000; ++id) {
        ranked.push_back(id); // rows that no longer exist are absent without error
    }
    ranked.push_back(second);
    ranked.push_back(first);
    const RankMap<std::int64_t> vector(ranked);
    const auto hits = search_support::fuseEventCandidates(*db_, vector, {}, {}, 5);
    EXPECT_EQ(idsOf(hits), (Ids{second, first}));

    std::vector<std::string> entityIds;
    for (int i = 0; i < 40'000; ++i) {
        entityIds.push_back("missing" + std::to_string(i));
    }
    addEntity({.id = "e1", .name = "ada"});
    entityIds.push_back("e1");
    const auto entities =
        search_support::fuseEntityCandidates(*db_, RankMap<std::string>(entityIds), {}, std::nullopt, {}, 5);
    EXPECT_EQ(idsOf(entities), std::vector<std::string>{"e1"});
}

TEST_F(SearchLimitsTest, LongIdListsOfReferencesSummariesAndClaimsAreBoundInSlices) {
    const std::int64_t event = addEvent({.text = "x"});
    Ids bumped(40'000);
    for (std::size_t i = 0; i < bumped.size(); ++i) {
        bumped[i] = static_cast<std::int64_t>(i) + 1'000'000;
    }
    bumped.push_back(event);
    repository_->bumpEventReferences(bumped);
    EXPECT_EQ(db_->scalar("SELECT reference_score FROM raw_events WHERE id = ?", {event})->asReal(), 2.0);

    repository_->upsertDailySummary("2024-05-06", "a day");
    repository_->upsertDailySummary("2024-05-01", "another day");
    std::vector<std::string> dates;
    for (int i = 0; i < 40'000; ++i) {
        dates.push_back("1900-" + std::to_string(i));
    }
    dates.push_back("2024-05-06");
    dates.push_back("2024-05-01");
    dates.push_back("2024-05-06");
    const auto summaries = repository_->dailySummariesForDates(dates);
    ASSERT_EQ(summaries.size(), 2U);
    EXPECT_EQ(summaries[0].summaryDate, "2024-05-01");
    EXPECT_EQ(summaries[1].summaryDate, "2024-05-06");

    db_->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000) "
                 "INSERT INTO raw_event_inbox (app_name, occurred_at, title) SELECT 'a', 't', 'x' FROM n");
    const auto claim = repository_->claimInboxBatch(40'000);
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->size, 33'000);
    EXPECT_EQ(
        db_->scalar("SELECT count(*) FROM raw_event_inbox WHERE processing_batch_id = ?", {claim->batchID})
            ->asInteger(),
        33'000);
}

} // namespace
} // namespace kelvor::testing
