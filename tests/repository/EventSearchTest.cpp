#include "SearchFixture.h"

#include <algorithm>
#include <map>

namespace kelvor::testing {
namespace {

using Ids = std::vector<std::int64_t>;
using Mode = MemoryRepository::HybridSearchMode;
using Texts = std::optional<std::vector<std::string>>;
using Dates = std::optional<std::vector<DateRangeFilter>>;

// Six events that all match the query in both legs, spread over apps, categories
// and days. The tests only read them, so one store serves the whole suite.
class SixEvents : public SearchStore {
public:
    SixEvents() {
        const std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows{
            {"a", "Safari", "read", "2024-05-06T10:00:00Z"}, {"b", "Mail", "code", "2024-05-06T23:59:59Z"},
            {"c", "Mail", "read", "2024-05-20T08:00:00Z"},   {"d", "Safari", "code", "2024-04-30T12:00:00Z"},
            {"e", "Xcode", "code", "2024-06-01T09:00:00Z"},  {"f", "Safari", "read", "2023-05-06T10:00:00Z"},
        };
        float distance = 0.1F;
        for (const auto& [name, app, category, occurredAt] : rows) {
            ids[name] = addEvent({.appName = app,
                                  .occurredAt = occurredAt,
                                  .category = category,
                                  .text = "project kickoff " + name,
                                  .distance = distance});
            distance += 0.1F;
        }
    }

    std::map<std::string, std::int64_t> ids;
};

class EventSearchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { events_ = std::make_unique<SixEvents>(); }
    static void TearDownTestSuite() { events_.reset(); }

    static MemoryRepository& repository() { return *events_->repository_; }
    static std::int64_t id(const std::string& name) { return events_->ids.at(name); }

    static Ids expected(const std::string& names) {
        Ids ids;
        for (const char name : names) {
            ids.push_back(id(std::string(1, name)));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    static Ids found(Mode mode, const Texts& apps, const Dates& dates, const Texts& categories) {
        Ids ids = SearchStore::idsOf(
            repository().hybridSearchEvents("project kickoff", 20, apps, dates, categories, mode));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    static std::unique_ptr<SixEvents> events_;
};

std::unique_ptr<SixEvents> EventSearchTest::events_;

TEST_F(EventSearchTest, BothLegsHonourEveryFilterCombination) {
    struct Case {
        std::string label;
        Texts apps;
        Dates dates;
        Texts categories;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"no filters", std::nullopt, std::nullopt, std::nullopt, "abcdef"},
        {"empty lists", std::vector<std::string>{}, std::vector<DateRangeFilter>{},
         std::vector<std::string>{}, "abcdef"},
        {"one app", std::vector<std::string>{"Mail"}, std::nullopt, std::nullopt, "bc"},
        {"app names are case-sensitive", std::vector<std::string>{"mail"}, std::nullopt, std::nullopt, ""},
        {"two apps", std::vector<std::string>{"Mail", "Xcode"}, std::nullopt, std::nullopt, "bce"},
        {"one category", std::nullopt, std::nullopt, std::vector<std::string>{"code"}, "bde"},
        {"apps and categories", std::vector<std::string>{"Safari", "Mail"}, std::nullopt,
         std::vector<std::string>{"read"}, "acf"},
        {"a year", std::nullopt, std::vector<DateRangeFilter>{{"2024", std::nullopt}}, std::nullopt, "abcde"},
        {"a month", std::nullopt, std::vector<DateRangeFilter>{{"2024-05", std::nullopt}}, std::nullopt,
         "abc"},
        {"a day", std::nullopt, std::vector<DateRangeFilter>{{"2024-05-06", std::nullopt}}, std::nullopt,
         "ab"},
        {"start after end", std::nullopt, std::vector<DateRangeFilter>{{"2024-05-20", "2024-05-06"}},
         std::nullopt, "abc"},
        {"month to day", std::nullopt, std::vector<DateRangeFilter>{{"2024-04", "2024-05-06"}}, std::nullopt,
         "abd"},
        {"day that is no number", std::nullopt, std::vector<DateRangeFilter>{{"2024-05-xx", std::nullopt}},
         std::nullopt, "abc"},
        {"month that is no number", std::nullopt, std::vector<DateRangeFilter>{{"2024-May", std::nullopt}},
         std::nullopt, "abcde"},
        {"unreadable end", std::nullopt, std::vector<DateRangeFilter>{{"2024-06", "soon"}}, std::nullopt,
         "e"},
        {"unreadable start", std::nullopt, std::vector<DateRangeFilter>{{"May 2024", std::nullopt}},
         std::nullopt, "abcdef"},
        {"two ranges", std::nullopt,
         std::vector<DateRangeFilter>{{"2024-04-30", std::nullopt}, {"2024-06", std::nullopt}}, std::nullopt,
         "de"},
        {"all three", std::vector<std::string>{"Mail", "Safari"},
         std::vector<DateRangeFilter>{{"2024-05", std::nullopt}}, std::vector<std::string>{"code"}, "b"},
    };
    for (const auto& [label, apps, dates, categories, names] : cases) {
        for (const Mode mode : {Mode::vector, Mode::lexical, Mode::hybrid}) {
            EXPECT_EQ(found(mode, apps, dates, categories), expected(names))
                << label << " (" << hybridSearchModeText(mode) << ")";
        }
    }
}

TEST_F(EventSearchTest, RangelessFilterRestrictsOnlyTheLexicalLeg) {
    // The lexical leg drops the filter without a range; the vector leg runs that
    // combination without a date condition.
    const Dates dates = std::vector<DateRangeFilter>{{"2024-05-06", std::nullopt}, {"junk", std::nullopt}};
    EXPECT_EQ(found(Mode::lexical, std::nullopt, dates, std::nullopt), expected("ab"));
    EXPECT_EQ(found(Mode::vector, std::nullopt, dates, std::nullopt), expected("abcdef"));
}

TEST_F(EventSearchTest, EventFoundByTwoCombinationsCountsOnceWithItsSmallerDistance) {
    // Both ranges hold a, b and c: each comes back once, nearest first; the year's
    // query also brings d, its fourth nearest.
    const Dates dates = std::vector<DateRangeFilter>{{"2024-05", std::nullopt}, {"2024", std::nullopt}};
    const Ids ids = repository().vectorEventCandidates(SearchStore::blobNear("query", 0.0F), std::nullopt,
                                                       dates, std::nullopt, 4);
    EXPECT_EQ(ids, (Ids{id("a"), id("b"), id("c"), id("d")}));
}

TEST_F(EventSearchTest, VectorLegReturnsUpToNPerCombination) {
    const Ids ids = repository().vectorEventCandidates(SearchStore::blobNear("query", 0.0F),
                                                       std::vector<std::string>{"Safari", "Mail"},
                                                       std::nullopt, std::nullopt, 1);
    EXPECT_EQ(ids, (Ids{id("a"), id("b")}));
}

TEST_F(EventSearchTest, LexicalStatementForAppsAndCategories) {
    const FtsStatement statement =
        MemoryRepository::lexicalEventCandidates("kick \"off\"", std::vector<std::string>{"Safari", "Mail"},
                                                 std::nullopt, std::vector<std::string>{"read", "code"}, 8);
    EXPECT_EQ(statement.sql,
              "SELECT rowid AS event_id FROM fts_raw_events WHERE fts_raw_events MATCH ? AND +rowid IN "
              "(SELECT id FROM raw_events WHERE app_name IN (?,?) AND category IN (?,?)) ORDER BY rank "
              "LIMIT 8");
    EXPECT_EQ(statement.bindings, (std::vector<SQLValue>{SQLValue::text("\"kick \"\"off\"\"\""),
                                                         SQLValue::text("Safari"), SQLValue::text("Mail"),
                                                         SQLValue::text("read"), SQLValue::text("code")}));
}

TEST_F(EventSearchTest, LexicalStatementForDateRanges) {
    const std::string term =
        "(CAST(REPLACE(substr(occurred_at, 1, 10), '-', '') AS INTEGER) BETWEEN ? AND ?)";
    const FtsStatement statement = MemoryRepository::lexicalEventCandidates(
        "project", std::vector<std::string>{},
        std::vector<DateRangeFilter>{{"2024-05", std::nullopt}, {"x", std::nullopt}, {"2023", std::nullopt}},
        std::vector<std::string>{}, 4);
    EXPECT_EQ(statement.sql,
              "SELECT rowid AS event_id FROM fts_raw_events WHERE fts_raw_events MATCH ? AND +rowid IN "
              "(SELECT id FROM raw_events WHERE (" +
                  term + " OR " + term + ")) ORDER BY rank LIMIT 4");
    EXPECT_EQ(statement.bindings,
              (std::vector<SQLValue>{SQLValue::text("\"project\""), SQLValue::integer(20240500),
                                     SQLValue::integer(20240599), SQLValue::integer(20230000),
                                     SQLValue::integer(20231299)}));

    const FtsStatement rangeless = MemoryRepository::lexicalEventCandidates(
        "project", std::nullopt, std::vector<DateRangeFilter>{{"x", std::nullopt}}, std::nullopt, 4);
    EXPECT_EQ(
        rangeless.sql,
        "SELECT rowid AS event_id FROM fts_raw_events WHERE fts_raw_events MATCH ? ORDER BY rank LIMIT 4");
    EXPECT_EQ(rangeless.bindings.size(), 1u);
}

TEST_F(EventSearchTest, ShortQueryInLexicalModeFindsNothingEvenWithFilters) {
    const std::size_t before = events_->embedCalls();
    EXPECT_TRUE(repository()
                    .hybridSearchEvents("pr", 5, std::vector<std::string>{"Safari"},
                                        std::vector<DateRangeFilter>{{"2024", std::nullopt}}, std::nullopt,
                                        Mode::lexical)
                    .empty());
    EXPECT_EQ(events_->embedCalls(), before);
}

using EventReferenceTest = SearchFixture;

TEST_F(EventReferenceTest, BumpRaisesEachHitOnceAndCountsTheSearch) {
    const std::int64_t a = addEvent({.text = "first"});
    const std::int64_t b = addEvent({.text = "second"});
    const std::int64_t c = addEvent({.text = "third"});
    repository_->bumpEventReferences({c, c, a, 9999});
    EXPECT_EQ(db_->scalar("SELECT reference_score FROM raw_events WHERE id = ?", {a}), SQLValue::real(2.0));
    EXPECT_EQ(
        repository_->hybridSearchEvents("third", 1, std::nullopt, std::nullopt, std::nullopt, Mode::lexical)
            .at(0)
            .event.referenceScore,
        2.0);
    EXPECT_EQ(db_->scalar("SELECT reference_score FROM raw_events WHERE id = ?", {b}), SQLValue::real(1.0));
    EXPECT_EQ(counter("retr_events_w0"), 1);

    repository_->bumpEventReferences({});
    EXPECT_EQ(counter("retr_events_w0"), 2);
    EXPECT_EQ(db_->scalar("SELECT SUM(reference_score) FROM raw_events"), SQLValue::real(5.0));
    EXPECT_EQ(counter("retr_entities_w0"), std::nullopt);
}

} // namespace
} // namespace kelvor::testing
