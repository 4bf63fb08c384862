#include "repository/EventVectorIndex.h"

#include "SearchFixture.h"
#include "repository/EventVectorCopy.h"
#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <span>
#include <thread>

namespace kelvor::testing {
namespace {

using Ids = std::vector<std::int64_t>;

std::vector<float> randomUnitVector(std::mt19937& generator, std::size_t dimension) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimension);
    double norm = 0.0;
    for (float& value : vector) {
        value = normal(generator);
        norm += static_cast<double>(value) * value;
    }
    for (float& value : vector) {
        value = static_cast<float>(value / std::sqrt(norm));
    }
    return vector;
}

// A row of a generated copy: its exact distance to the query, and how far the
// copy's distance may lie from it at most (each value within half a step, 1/32512
// of the vector's largest magnitude).
struct ExactRow {
    std::int64_t rowid;
    double distance;
    double error;
};

ExactRow exactRow(std::int64_t rowid, const std::vector<float>& vector, std::span<const float> query) {
    double sum = 0.0;
    float peak = 0.0F;
    for (std::size_t i = 0; i < vector.size(); ++i) {
        const double difference = static_cast<double>(vector[i]) - query[i];
        sum += difference * difference;
        peak = std::max(peak, std::abs(vector[i]));
    }
    const double distance = std::sqrt(sum);
    const double codes = peak / 32512.0 * std::sqrt(static_cast<double>(vector.size()));
    return {rowid, distance, codes * 1.01 + distance * 1e-5 + 1e-7};
}

// `found` holds the k nearest of `rows` as far as the codes can tell them apart:
// as many as asked, nearest first (equal distances by rowid), each distance within
// its row's error of the exact one, and no row left out clearly nearer than one kept.
void expectNearest(const std::vector<EventVectorCopy::Neighbour>& found, const std::vector<ExactRow>& rows,
                   std::size_t k) {
    ASSERT_EQ(found.size(), std::min(k, rows.size()));
    std::map<std::int64_t, ExactRow> byRow;
    for (const ExactRow& row : rows) {
        byRow.emplace(row.rowid, row);
    }
    std::set<std::int64_t> kept;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ASSERT_TRUE(byRow.contains(found[i].rowid)) << "row " << found[i].rowid << " does not pass";
        const ExactRow& exact = byRow.at(found[i].rowid);
        EXPECT_NEAR(found[i].distance, exact.distance, exact.error) << "row " << found[i].rowid;
        EXPECT_EQ(found[i].eventId, found[i].rowid);
        if (i > 0) {
            EXPECT_TRUE(std::pair(found[i - 1].distance, found[i - 1].rowid) <
                        std::pair(found[i].distance, found[i].rowid));
        }
        kept.insert(found[i].rowid);
    }
    double farthestKept = -std::numeric_limits<double>::max();
    for (const std::int64_t rowid : kept) {
        farthestKept = std::max(farthestKept, byRow.at(rowid).distance - byRow.at(rowid).error);
    }
    for (const ExactRow& left : rows) {
        if (!kept.contains(left.rowid)) {
            EXPECT_LE(farthestKept, left.distance + left.error) << "row " << left.rowid << " left out";
        }
    }
}

// Magnitudes far apart, exact repeats (told apart by rowid) and near-repeats, with
// and without filters, k from one to more than the rows.
TEST(EventVectorCopyTest, NearestAreTheExactNeighboursUpToTheCodesError) {
    std::mt19937 generator(7);
    constexpr std::size_t dimension = 64;
    EventVectorCopy copy;
    std::vector<std::vector<float>> vectors;
    for (std::int64_t rowid = 1; rowid <= 400; ++rowid) {
        std::vector<float> vector = randomUnitVector(generator, dimension);
        if (rowid % 7 == 0) {
            for (float& value : vector) {
                value *= 1000.0F;
            }
        }
        if (rowid % 11 == 0) {
            vector = vectors.back();
            vector[0] += 1e-6F;
        }
        if (rowid % 23 == 0) {
            vector = vectors.back();
        }
        vectors.push_back(vector);
        copy.upsert({rowid, rowid, rowid % 2 == 0 ? "even" : "odd", 20240100 + rowid % 30, "c", vector});
    }
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<float> query = trial % 4 == 3 ? vectors[static_cast<std::size_t>(trial * 13)]
                                                        : randomUnitVector(generator, dimension);
        const EventVectorCopy::Filter filter{
            trial % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"even"},
            trial % 3 == 0 ? std::optional<std::int64_t>(20240105) : std::nullopt,
            trial % 3 == 0 ? std::optional<std::int64_t>(20240120) : std::nullopt,
            {}};
        std::vector<ExactRow> exact;
        for (std::int64_t rowid = 1; rowid <= 400; ++rowid) {
            const auto day = 20240100 + rowid % 30;
            if ((!filter.appNames.empty() && rowid % 2 != 0) ||
                (filter.dayLow && (day < *filter.dayLow || day > *filter.dayHigh))) {
                continue;
            }
            exact.push_back(exactRow(rowid, vectors[static_cast<std::size_t>(rowid - 1)], query));
        }
        for (const std::size_t k : {1U, 5U, 40U, 500U}) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << " k " << k);
            const auto found = copy.nearest(query, std::span(&filter, 1), k, nullptr);
            ASSERT_TRUE(found.has_value());
            expectNearest(found->front(), exact, k);
        }
    }
    copy.erase(3);
    EXPECT_FALSE(copy.contains(3));
    EXPECT_EQ(copy.size(), 399U);
    // A query of another width than the rows: the copy cannot answer.
    const std::vector<float> narrow(dimension - 1, 0.5F);
    EXPECT_FALSE(copy.nearest(narrow, std::vector<EventVectorCopy::Filter>{{}}, 5, nullptr).has_value());
}

// Rows in several blocks scanned on a pool: each filter gets the very answer of the
// scan on the calling thread, and that answer holds its exact nearest rows.
TEST(EventVectorCopyTest, BlockScanOnAPoolAnswersAsTheCallingThreadDoes) {
    std::mt19937 generator(3);
    constexpr std::size_t dimension = 48;
    constexpr std::int64_t rows = 2600;
    EventVectorCopy copy;
    std::vector<std::vector<float>> vectors;
    const std::vector<std::string> apps{"Mail", "Notes", "Slack"};
    const std::vector<std::string> categories{"read", "code"};
    const auto appOf = [&](std::int64_t rowid) {
        return apps[static_cast<std::size_t>(rowid) % apps.size()];
    };
    const auto categoryOf = [&](std::int64_t rowid) {
        return categories[static_cast<std::size_t>(rowid / 7) % categories.size()];
    };
    const auto dayOf = [](std::int64_t rowid) -> std::int64_t { return 20240101 + rowid % 20; };
    for (std::int64_t rowid = 1; rowid <= rows; ++rowid) {
        std::vector<float> vector = randomUnitVector(generator, dimension);
        if (rowid % 13 == 0) {
            for (float& value : vector) {
                value *= 250.0F; // magnitudes far apart
            }
        }
        if (rowid % 17 == 0) {
            vector = vectors.back(); // equal distances, told apart by rowid
        }
        if (rowid % 19 == 0) {
            vector = vectors.back();
            vector[1] = std::nextafter(vector[1], 1.0F); // differs only in the lowest bit
        }
        vectors.push_back(vector);
        copy.upsert({rowid, rowid, appOf(rowid), dayOf(rowid), categoryOf(rowid), vector});
    }
    // A row without a usable vector still answers every filter it passes, last.
    copy.upsert({rows + 1, rows + 1, "Mail", dayOf(1), "read", std::vector<float>(dimension, NAN)});
    const std::vector<EventVectorCopy::Filter> filters{
        {},
        {{"Mail"}, std::nullopt, std::nullopt, {}},
        {{"Notes", "Slack"}, 20240105, 20240112, {}},
        {{}, std::nullopt, std::nullopt, {"code"}},
        {{"Slack"}, 20240103, 20240103, {"read"}},
        {{"Unknown"}, std::nullopt, std::nullopt, {}},
        {{"Mail"}, dayOf(1), dayOf(1), {"read"}},
    };
    const auto passesFields = [](const EventVectorCopy::Filter& filter, const std::string& app,
                                 const std::string& category, std::int64_t day) {
        const auto has = [](const std::vector<std::string>& list, const std::string& value) {
            return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
        };
        return has(filter.appNames, app) && has(filter.categories, category) &&
               (!filter.dayLow || (day >= *filter.dayLow && day <= *filter.dayHigh));
    };
    const auto passes = [&](const EventVectorCopy::Filter& filter, std::int64_t rowid) {
        return passesFields(filter, appOf(rowid), categoryOf(rowid), dayOf(rowid));
    };
    toolkit::ThreadPool pool(4);
    for (int trial = 0; trial < 6; ++trial) {
        // Random queries, and stored vectors themselves (distance 0 and its ties).
        const std::vector<float> query = trial % 2 == 0 ? randomUnitVector(generator, dimension)
                                                        : vectors[static_cast<std::size_t>(trial * 400)];
        std::vector<std::vector<ExactRow>> exact(filters.size());
        for (std::size_t f = 0; f < filters.size(); ++f) {
            for (std::int64_t rowid = 1; rowid <= rows; ++rowid) {
                if (passes(filters[f], rowid)) {
                    exact[f].push_back(exactRow(rowid, vectors[static_cast<std::size_t>(rowid - 1)], query));
                }
            }
            if (passesFields(filters[f], "Mail", "read", dayOf(1))) {
                exact[f].push_back({rows + 1, std::numeric_limits<double>::max(), 0.0});
            }
        }
        for (const std::size_t k : {1U, 10U, 40U, 100U}) {
            const auto onPool = copy.nearest(query, filters, k, &pool);
            const auto onCaller = copy.nearest(query, filters, k, nullptr);
            ASSERT_TRUE(onPool && onCaller);
            ASSERT_EQ(onPool->size(), filters.size());
            EXPECT_EQ(*onPool, *onCaller);
            for (std::size_t f = 0; f < filters.size(); ++f) {
                SCOPED_TRACE(::testing::Message() << "trial " << trial << " k " << k << " filter " << f);
                expectNearest((*onPool)[f], exact[f], k);
                if (trial % 2 == 1 && f == 0) {
                    // The stored vector itself comes first, its exact repeats next.
                    EXPECT_LT((*onPool)[f].front().distance, 1e-3);
                }
            }
        }
    }
}

// A batch goes into the copy as its rows would one by one: into an empty copy (its
// first row sets the width) or a filled one, with rows kept as floats (not finite,
// another width), a rowid twice (the later holds) and a row the copy already has;
// the same on a pool and without one.
TEST(EventVectorCopyTest, ABatchGoesInAsItsRowsWouldOneByOne) {
    constexpr std::size_t dimension = 40;
    std::mt19937 generator(11);
    struct Input {
        std::int64_t rowid;
        std::string app;
        std::vector<float> vector;
    };
    std::vector<Input> earlier;
    for (std::int64_t rowid = 1; rowid <= 30; ++rowid) {
        earlier.push_back({rowid, "Mail", randomUnitVector(generator, dimension)});
    }
    std::vector<Input> batch;
    for (std::int64_t rowid = 25; rowid <= 220; ++rowid) {
        batch.push_back({rowid, rowid % 2 == 0 ? "Notes" : "Mail", randomUnitVector(generator, dimension)});
    }
    batch[7].vector[3] = NAN;
    batch[9].vector.resize(dimension + 2, 0.5F);
    batch.push_back({batch[40].rowid, "Slack", randomUnitVector(generator, dimension)});
    toolkit::ThreadPool pool(4);
    for (const bool filled : {false, true}) {
        for (toolkit::ThreadPool* onPool : {static_cast<toolkit::ThreadPool*>(nullptr), &pool}) {
            SCOPED_TRACE(::testing::Message() << (filled ? "filled copy" : "empty copy")
                                              << (onPool ? ", on a pool" : ", on the caller"));
            EventVectorCopy oneByOne;
            EventVectorCopy batched;
            EventVectorCopy::EncodedRows rows;
            for (const Input& input : filled ? earlier : std::vector<Input>{}) {
                const EventVectorCopy::Fields fields{input.rowid, input.app, 20240101, "read"};
                oneByOne.upsert(input.rowid, fields, input.vector);
                batched.upsert(input.rowid, fields, input.vector);
            }
            for (const Input& input : batch) {
                const EventVectorCopy::Fields fields{input.rowid, input.app, 20240101, "read"};
                oneByOne.upsert(input.rowid, fields, input.vector);
                rows.add(input.rowid, fields, input.vector);
            }
            batched.upsertMany(rows, onPool);
            ASSERT_EQ(batched.size(), oneByOne.size());
            const std::vector<EventVectorCopy::Filter> filters{{},
                                                               {{"Slack"}, std::nullopt, std::nullopt, {}}};
            for (int trial = 0; trial < 3; ++trial) {
                const std::vector<float> query = randomUnitVector(generator, dimension);
                EXPECT_EQ(batched.nearest(query, filters, 250, nullptr),
                          oneByOne.nearest(query, filters, 250, nullptr));
            }
        }
    }
}

class EventVectorIndexTest : public SearchFixture {
protected:
    std::int64_t addRandomEvent(std::mt19937& generator, const std::string& app) {
        db_->run("INSERT INTO raw_events (app_name, occurred_at, title, category) VALUES (?, ?, ?, ?)",
                 {app, "2024-05-06T10:00:00Z", "t", "browse"});
        const std::int64_t id = db_->lastInsertRowID();
        addEventVector(id, app, 20240506, "browse",
                       MemoryRepository::embeddingBlob(
                           randomUnitVector(generator, MemoryRepository::embeddingDimensions)));
        return id;
    }

    // The vector leg exactly as its statement answers it, straight from SQL: the
    // distances and event ids, nearest first.
    std::vector<std::pair<double, std::int64_t>>
    statementAnswer(const Blob& query, const std::optional<std::string>& app, std::int64_t k) {
        std::string sql = "SELECT event_id, distance FROM vec_raw_events WHERE embedding MATCH ?";
        std::vector<SQLValue> bindings{SQLValue::blob(query)};
        if (app) {
            sql += " AND app_name = ?";
            bindings.emplace_back(*app);
        }
        sql += " ORDER BY distance LIMIT " + std::to_string(k);
        std::vector<std::pair<double, std::int64_t>> rows;
        for (const Row& row : db_->query(sql, bindings)) {
            rows.emplace_back(*row.doubleValue("distance"), *row.int64("event_id"));
        }
        return rows;
    }
};

// `found` is the exact answer: the ids of `exact` (distance, id) in the order of
// their distances, equal distances by id.
void expectExactOrder(const Ids& found, std::vector<std::pair<double, std::int64_t>> exact) {
    std::sort(exact.begin(), exact.end());
    Ids expected;
    for (const auto& [distance, id] : exact) {
        expected.push_back(id);
    }
    EXPECT_EQ(found, expected);
}

TEST_F(EventVectorIndexTest, AnswersAsTheNearestNeighbourStatementsDo) {
    std::mt19937 generator(11);
    for (int i = 0; i < 120; ++i) {
        addRandomEvent(generator, i % 3 == 0 ? "Mail" : "Safari");
    }
    {
        // The ranking function gives the very distances of the nearest-neighbour statement.
        const Blob query = MemoryRepository::embeddingBlob(
            randomUnitVector(generator, MemoryRepository::embeddingDimensions));
        for (const Row& row :
             db_->query("SELECT v.distance AS knn, vec_distance_l2(r.embedding, ?) AS direct "
                        "FROM (SELECT rowid, distance FROM vec_raw_events WHERE embedding MATCH ? "
                        "ORDER BY distance LIMIT 200) v JOIN vec_raw_events r ON r.rowid = v.rowid",
                        {SQLValue::blob(query), SQLValue::blob(query)})) {
            EXPECT_EQ(row.doubleValue("knn"), row.doubleValue("direct"));
        }
    }
    for (int trial = 0; trial < 3; ++trial) {
        const Blob query = MemoryRepository::embeddingBlob(
            randomUnitVector(generator, MemoryRepository::embeddingDimensions));
        for (const std::optional<std::string>& app :
             {std::optional<std::string>(), std::optional<std::string>("Mail")}) {
            auto all = statementAnswer(query, app, 1000);
            std::sort(all.begin(), all.end());
            for (const std::int64_t k : {1, 8, 40, 200}) {
                SCOPED_TRACE(::testing::Message() << "trial " << trial << " k " << k);
                const std::vector<std::pair<double, std::int64_t>> exact(
                    all.begin(), all.begin() + std::min<std::ptrdiff_t>(k, std::ssize(all)));
                expectExactOrder(repository_->vectorEventCandidates(
                                     query,
                                     app ? std::optional<std::vector<std::string>>({*app}) : std::nullopt,
                                     std::nullopt, std::nullopt, k),
                                 exact);
            }
        }
    }
}

TEST_F(EventVectorIndexTest, FollowsInsertsAndDeletesOfEveryConnection) {
    const std::int64_t first = addEvent({.distance = 0.3F});
    const Blob query = blobNear("query", 0.0F);
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              Ids{first});

    const std::int64_t closer = addEvent({.distance = 0.1F});
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              (Ids{closer, first}));

    repository_->transaction([&](MemoryRepository::Transaction& tx) {
        tx.run("DELETE FROM vec_raw_events WHERE event_id = ?", {closer});
    });
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              Ids{first});

    // A rolled-back insert leaves nothing behind.
    EXPECT_THROW(repository_->transaction([&](MemoryRepository::Transaction& tx) {
        tx.run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
               "VALUES (99, 'Safari', 20240506, 'browse', ?)",
               {blobNear("query", 0.0F)});
        throw std::runtime_error("undo");
    }),
                 std::runtime_error);
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              Ids{first});

    // Another connection to the same file.
    {
        const auto other = store_.open();
        other->run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
                   "VALUES (77, 'Safari', 20240506, 'browse', ?)",
                   {blobNear("query", 0.05F)});
    }
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              (Ids{77, first}));

    // A change the hook never saw (another repository took the connection's hook).
    { const MemoryRepository other(db_, backend_); }
    db_->run("DELETE FROM vec_raw_events WHERE event_id = 77");
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              Ids{first});
}

// While the vector leg scans, the repository is free: an enqueue completes before
// the search is let go.
TEST_F(EventVectorIndexTest, WritesCompleteWhileASearchScans) {
    addEvent({.text = "budget review", .distance = 0.1F});
    static std::latch* scanning = nullptr;
    static std::latch* release = nullptr;
    std::latch scanningLatch(1);
    std::latch releaseLatch(1);
    scanning = &scanningLatch;
    release = &releaseLatch;
    EventVectorIndex::setScanProbe([] {
        scanning->count_down();
        release->wait();
    });
    auto search = std::async(std::launch::async, [&] {
        return repository_->hybridSearchEvents("budget review", 5, std::nullopt, std::nullopt, std::nullopt);
    });
    scanningLatch.wait();
    auto write = std::async(std::launch::async, [&] {
        return repository_->enqueueInboxEvent("Mail", "2024-05-06T10:00:00Z", "while searching", std::nullopt,
                                              nlohmann::json::object(), nlohmann::json::object());
    });
    // Bounded only so that a regression fails instead of hanging.
    const bool writeFinished = write.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    releaseLatch.count_down();
    EventVectorIndex::setScanProbe(nullptr);
    EXPECT_TRUE(writeFinished);
    EXPECT_EQ(search.get().size(), 1U);
    if (!writeFinished) {
        write.wait();
    }
}

// A memory of events in clusters, with repeated vectors; the table of queries and
// filters compares the first ten of the vector leg with the exact ranking by
// sqlite-vec's own distance, equal distances by id.
TEST_F(EventVectorIndexTest, TopTenEqualTheExactSearchWithFilters) {
    std::mt19937 generator(23);
    const std::vector<std::string> apps{"Mail", "Notes", "Slack"};
    const std::vector<std::string> categories{"read", "code"};
    std::vector<std::vector<float>> centres;
    for (int c = 0; c < 4; ++c) {
        centres.push_back(randomUnitVector(generator, MemoryRepository::embeddingDimensions));
    }
    struct Stored {
        std::int64_t id;
        std::string app;
        std::int64_t day;
        std::string category;
        std::vector<float> vector;
    };
    std::vector<Stored> events;
    std::normal_distribution<float> noise(0.0F, 0.01F);
    for (int i = 0; i < 240; ++i) {
        Stored event{0,
                     apps[static_cast<std::size_t>(i) % apps.size()],
                     20240501 + i % 9,
                     categories[static_cast<std::size_t>(i / 5) % categories.size()],
                     {}};
        if (i % 20 == 19) {
            // The same vector and metadata as an earlier event: a tie the ids settle.
            const Stored& earlier = events[static_cast<std::size_t>(i - 6)];
            event = {0, earlier.app, earlier.day, earlier.category, earlier.vector};
        } else {
            event.vector = centres[static_cast<std::size_t>(i) % centres.size()];
            for (float& value : event.vector) {
                value += noise(generator);
            }
        }
        db_->run("INSERT INTO raw_events (app_name, occurred_at, title, category) VALUES (?, ?, ?, ?)",
                 {event.app, "2024-05-06T10:00:00Z", "t", event.category});
        event.id = db_->lastInsertRowID();
        addEventVector(event.id, event.app, event.day, event.category,
                       MemoryRepository::embeddingBlob(event.vector));
        events.push_back(std::move(event));
    }

    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> apps;
        std::optional<std::vector<DateRangeFilter>> days;
        std::optional<std::vector<std::string>> categories;
    };
    const std::vector<Case> cases{
        {"no filter", std::nullopt, std::nullopt, std::nullopt},
        {"one app", std::vector<std::string>{"Mail"}, std::nullopt, std::nullopt},
        {"two apps", std::vector<std::string>{"Notes", "Slack"}, std::nullopt, std::nullopt},
        {"day range", std::nullopt, std::vector<DateRangeFilter>{{"2024-05-03", "2024-05-06"}}, std::nullopt},
        {"category and app", std::vector<std::string>{"Slack"}, std::nullopt,
         std::vector<std::string>{"code"}},
        {"unknown app", std::vector<std::string>{"Unknown"}, std::nullopt, std::nullopt},
    };
    const auto passes = [](const Case& filter, const Stored& event) {
        const auto listed = [](const std::optional<std::vector<std::string>>& list,
                               const std::string& value) {
            return !list || std::find(list->begin(), list->end(), value) != list->end();
        };
        bool inDays = !filter.days;
        for (const DateRangeFilter& range : filter.days.value_or(std::vector<DateRangeFilter>{})) {
            const auto days = range.dayRange();
            inDays = inDays || (days && event.day >= days->low && event.day <= days->high);
        }
        return listed(filter.apps, event.app) && listed(filter.categories, event.category) && inDays;
    };
    std::vector<std::pair<std::string, Blob>> queries;
    for (std::size_t c = 0; c < centres.size(); ++c) {
        std::vector<float> query = centres[c];
        for (float& value : query) {
            value += noise(generator);
        }
        queries.emplace_back("near centre " + std::to_string(c), MemoryRepository::embeddingBlob(query));
    }
    queries.emplace_back("a repeated vector", MemoryRepository::embeddingBlob(events[13].vector));
    queries.emplace_back("far from all", MemoryRepository::embeddingBlob(randomUnitVector(
                                             generator, MemoryRepository::embeddingDimensions)));

    for (const auto& [queryName, query] : queries) {
        std::map<std::int64_t, double> distances;
        for (const Row& row :
             db_->query("SELECT event_id, vec_distance_l2(embedding, ?) AS d FROM vec_raw_events",
                        {SQLValue::blob(query)})) {
            distances[*row.int64("event_id")] = *row.doubleValue("d");
        }
        for (const Case& filter : cases) {
            SCOPED_TRACE(queryName + ", " + filter.name);
            std::vector<std::pair<double, std::int64_t>> exact;
            for (const Stored& event : events) {
                if (passes(filter, event)) {
                    exact.emplace_back(distances.at(event.id), event.id);
                }
            }
            std::sort(exact.begin(), exact.end());
            exact.resize(std::min<std::size_t>(10, exact.size()));
            Ids found = repository_->vectorEventCandidates(query, filter.apps, filter.days, filter.categories,
                                                           candidateLimit(10));
            found.resize(std::min<std::size_t>(10, found.size()));
            expectExactOrder(found, exact);
        }
    }
}

// The copy loads in steps (the metadata, then the chunks, then the rows changed
// meanwhile), on the writer alone or with chunks read through connections of its
// own; rows inserted or deleted between any two steps end up as the table has them.
TEST_F(EventVectorIndexTest, InsertsAndDeletionsDuringALoadAreReflected) {
    const auto pool = std::make_shared<toolkit::ThreadPool>(3);
    struct Case {
        bool readers;
        int stepsBeforeChanges;
    };
    for (const auto [readers, stepsBeforeChanges] :
         {Case{false, 1}, Case{false, 2}, Case{true, 1}, Case{true, 2}}) {
        SCOPED_TRACE(::testing::Message() << "readers " << readers << ", steps " << stepsBeforeChanges);
        std::mt19937 generator(static_cast<unsigned>(stepsBeforeChanges));
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 12; ++i) {
            ids.push_back(addRandomEvent(generator, "Mail"));
        }
        int opened = 0;
        bool inStep = false; // where the repository would hold its lock
        EventVectorIndex index(*db_, readers ? pool : nullptr, [&] {
            EXPECT_FALSE(inStep) << "a reader was opened inside a step";
            ++opened;
            return store_.open();
        });
        const auto step = [&] {
            index.prepareStep();
            inStep = true;
            const bool done = index.refresh(*db_);
            inStep = false;
            return done;
        };
        for (int first = 0; first < stepsBeforeChanges; ++first) {
            ASSERT_FALSE(step());
        }
        db_->run("DELETE FROM vec_raw_events WHERE event_id = ?", {ids[3]});
        const std::int64_t added = addRandomEvent(generator, "Mail");
        const std::vector<float> query = randomUnitVector(generator, MemoryRepository::embeddingDimensions);
        int steps = 0;
        while (!step()) {
            ASSERT_LT(++steps, 10);
        }
        EXPECT_EQ(opened, readers ? 3 : 0);
        EXPECT_EQ(index.size(), 12U);
        const std::vector<EventVectorCopy::Filter> everything{{}};
        const auto nearest = index.nearest(query, everything, 40);
        ASSERT_TRUE(nearest.has_value());
        std::set<std::int64_t> eventIds;
        for (const EventVectorCopy::Neighbour& row : nearest->front()) {
            eventIds.insert(row.eventId.value_or(-1));
        }
        EXPECT_TRUE(eventIds.contains(added));
        EXPECT_FALSE(eventIds.contains(ids[3]));
        EXPECT_EQ(eventIds.size(), 12U);
        db_->execute("DELETE FROM vec_raw_events");
    }
}

// Deletions and inserts made while the repository's own task is between two steps of
// a load (held there by a latch, the repository free) are in the copy it ends with.
TEST_F(EventVectorIndexTest, WritesDuringTheBackgroundLoadAreReflected) {
    std::mt19937 generator(5);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(addRandomEvent(generator, "Mail"));
    }
    static std::latch* paused = nullptr;
    static std::latch* resume = nullptr;
    static std::atomic<int> steps{0};
    std::latch pausedLatch(1);
    std::latch resumeLatch(1);
    paused = &pausedLatch;
    resume = &resumeLatch;
    steps = 0;
    EventVectorIndex::setLoadStepProbe([] {
        if (steps.fetch_add(1) == 0) {
            paused->count_down();
            resume->wait();
        }
    });
    repository_->loadEventVectorsInBackground();
    pausedLatch.wait();
    EXPECT_TRUE(repository_->deleteEvent(ids[3]));
    const std::int64_t added = repository_
                                   ->insertRawEvent("Mail", "2024-05-06T10:00:00Z", "added", "browse",
                                                    nlohmann::json::object(), nlohmann::json::object())
                                   .id;
    resumeLatch.count_down();
    repository_->waitForEventVectorLoad();
    EventVectorIndex::setLoadStepProbe(nullptr);
    EXPECT_GE(steps.load(), 2);

    const Ids found = repository_->vectorEventCandidates(blobNear("query", 0.0F), std::nullopt, std::nullopt,
                                                         std::nullopt, 40);
    const std::set<std::int64_t> foundSet(found.begin(), found.end());
    EXPECT_EQ(found.size(), 12U);
    EXPECT_TRUE(foundSet.contains(added));
    EXPECT_FALSE(foundSet.contains(ids[3]));
}

// Start-up loads the copy on the repository's own task, so the first search finds it
// ready; stopping a load leaves the searches right.
TEST_F(EventVectorIndexTest, LoadsInTheBackgroundBeforeTheFirstSearch) {
    const std::int64_t first = addEvent({.distance = 0.3F});
    const std::int64_t second = addEvent({.distance = 0.1F});
    EXPECT_EQ(repository_->eventVectorCopyBytes(), 0U);
    repository_->waitForEventVectorLoad(); // none started: returns at once
    repository_->loadEventVectorsInBackground();
    repository_->waitForEventVectorLoad();
    EXPECT_GT(repository_->eventVectorCopyBytes(), 2 * MemoryRepository::embeddingDimensions);

    const Blob query = blobNear("query", 0.0F);
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              (Ids{second, first}));
    const std::int64_t third = addEvent({.distance = 0.05F});
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              (Ids{third, second, first}));

    // Another connection's change makes the next load read everything again; it is stopped.
    {
        const auto other = store_.open();
        other->run("DELETE FROM vec_raw_events WHERE event_id = ?", {second});
    }
    repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4);
    repository_->loadEventVectorsInBackground();
    repository_->stopEventVectorLoad();
    EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, 4),
              (Ids{third, first}));
}

// Near-ties at 2560 values: pairs a millionth apart, mirror images of each other about
// the query (exactly equal distances, different vectors) and repeated vectors, with
// and without filters, the stored distances read on the writer and on the index's
// own reader: the vector leg is the exact ranking, equal distances by id.
TEST_F(EventVectorIndexTest, NearTiesComeInTheExactOrder) {
    constexpr std::size_t width = MemoryRepository::embeddingDimensions;
    std::mt19937 generator(31);
    // Multiples of 2^-12 and 2^-14 add and subtract exactly in single precision.
    const auto offsets = [&](int reach) {
        std::uniform_int_distribution<int> units(-reach, reach);
        std::vector<float> offset(width);
        for (float& value : offset) {
            value = static_cast<float>(units(generator)) * 0x1p-14F;
        }
        return offset;
    };
    std::vector<float> centre = offsets(800);
    const auto around = [&](const std::vector<float>& offset, float sign) {
        std::vector<float> vector(width);
        for (std::size_t i = 0; i < width; ++i) {
            vector[i] = centre[i] + sign * offset[i];
        }
        return vector;
    };
    struct Stored {
        std::int64_t id;
        std::string app;
        std::int64_t day;
    };
    std::vector<Stored> events;
    const auto file = [&](const std::vector<float>& vector) {
        const std::string app = events.size() % 3 == 0 ? "Mail" : "Notes";
        const std::int64_t day = 20240501 + static_cast<std::int64_t>(events.size() % 5);
        db_->run("INSERT INTO raw_events (app_name, occurred_at, title, category) VALUES (?, ?, ?, ?)",
                 {app, "2024-05-06T10:00:00Z", "t", "read"});
        const std::int64_t id = db_->lastInsertRowID();
        addEventVector(id, app, day, "read", MemoryRepository::embeddingBlob(vector));
        events.push_back({id, app, day});
    };
    std::uniform_int_distribution<int> reach(20, 40);
    for (int i = 0; i < 40; ++i) {
        file(around(offsets(reach(generator)), 1.0F));
    }
    std::uniform_real_distribution<float> sign(-1.0F, 1.0F);
    for (int pair = 0; pair < 12; ++pair) {
        const std::vector<float> offset = offsets(reach(generator));
        const std::vector<float> vector = around(offset, 1.0F);
        file(vector);
        if (pair % 3 == 0) {
            file(around(offset, -1.0F)); // the mirror image: the very same distance
        } else if (pair % 3 == 1) {
            std::vector<float> near = vector;
            for (float& value : near) {
                value *= 1.0F + 1e-6F * (sign(generator) < 0.0F ? -1.0F : 1.0F);
            }
            file(near); // about a millionth apart
        } else {
            file(vector); // repeated
            file(vector);
        }
    }

    std::vector<std::pair<std::string, std::vector<float>>> queries{{"the centre", centre}};
    queries.emplace_back("beside the centre", around(offsets(6), 1.0F));
    struct Filter {
        std::string name;
        std::optional<std::vector<std::string>> apps;
        std::optional<std::vector<DateRangeFilter>> days;
    };
    const std::vector<Filter> filters{
        {"no filter", std::nullopt, std::nullopt},
        {"one app", std::vector<std::string>{"Mail"}, std::nullopt},
        {"two days", std::nullopt,
         std::vector<DateRangeFilter>{{"2024-05-02", std::nullopt}, {"2024-05-04", std::nullopt}}},
    };
    const auto passes = [](const Filter& filter, const Stored& event) {
        bool inDays = !filter.days;
        for (const DateRangeFilter& range : filter.days.value_or(std::vector<DateRangeFilter>{})) {
            const auto days = range.dayRange();
            inDays = inDays || (days && event.day >= days->low && event.day <= days->high);
        }
        return (!filter.apps || filter.apps->front() == event.app) && inDays;
    };

    MemoryRepository withReader(db_, backend_, systemWallClock(), nullptr, [this] { return store_.open(); });
    for (const bool ownReader : {false, true}) {
        MemoryRepository& repository = ownReader ? withReader : *repository_;
        for (const auto& [queryName, vector] : queries) {
            const Blob query = MemoryRepository::embeddingBlob(vector);
            std::map<std::int64_t, double> distances;
            for (const Row& row :
                 db_->query("SELECT event_id, vec_distance_l2(embedding, ?) AS d FROM vec_raw_events",
                            {SQLValue::blob(query)})) {
                distances[*row.int64("event_id")] = *row.doubleValue("d");
            }
            for (const Filter& filter : filters) {
                SCOPED_TRACE(::testing::Message() << (ownReader ? "own reader, " : "writer, ") << queryName
                                                  << ", " << filter.name);
                std::vector<std::pair<double, std::int64_t>> exact;
                for (const Stored& event : events) {
                    if (passes(filter, event)) {
                        exact.emplace_back(distances.at(event.id), event.id);
                    }
                }
                std::sort(exact.begin(), exact.end());
                Ids found = repository.vectorEventCandidates(query, filter.apps, filter.days, std::nullopt,
                                                             candidateLimit(10));
                if (!filter.days) {
                    // One statement: its whole answer is the exact one.
                    exact.resize(std::min<std::size_t>(exact.size(), candidateLimit(10)));
                } else {
                    exact.resize(10);
                    found.resize(10);
                }
                expectExactOrder(found, exact);
            }
        }
    }
}

// The stored distances are read only where the bounds leave an order open, once per
// vector however often it is repeated; a row the store no longer has drops out and
// the next one takes its place.
TEST(EventVectorCopyTest, ReadsStoredDistancesOnlyWhereBoundsOverlap) {
    std::mt19937 generator(17);
    constexpr std::size_t dimension = 64;
    EventVectorCopy copy;
    std::map<std::int64_t, std::vector<float>> vectors;
    const std::vector<float> query = randomUnitVector(generator, dimension);
    const auto add = [&](std::int64_t rowid, const std::vector<float>& vector) {
        vectors[rowid] = vector;
        copy.upsert({rowid, rowid, "Mail", 20240101, "read", vector});
    };
    for (std::int64_t rowid = 1; rowid <= 300; ++rowid) {
        add(rowid, randomUnitVector(generator, dimension));
    }
    // Near the query: a vector repeated four times, and a pair a millionth apart.
    std::vector<float> close = query;
    close[0] += 0.01F;
    for (std::int64_t rowid = 301; rowid <= 304; ++rowid) {
        add(rowid, close);
    }
    std::vector<float> near = close;
    near[1] += 0.002F;
    add(305, near);
    near[2] *= 1.000001F;
    add(306, near);

    // The store's distance, summed in single precision as sqlite-vec does.
    std::set<std::int64_t> gone;
    std::vector<std::int64_t> read;
    const EventVectorCopy::StoredDistances stored = [&](std::span<const std::int64_t> rowids) {
        std::vector<std::optional<double>> distances;
        for (const std::int64_t rowid : rowids) {
            read.push_back(rowid);
            if (gone.contains(rowid)) {
                distances.emplace_back();
                continue;
            }
            float sum = 0.0F;
            for (std::size_t i = 0; i < dimension; ++i) {
                const float difference = vectors.at(rowid)[i] - query[i];
                sum += difference * difference;
            }
            distances.emplace_back(static_cast<double>(std::sqrt(sum)));
        }
        return distances;
    };
    const std::vector<EventVectorCopy::Filter> everything{{}};
    const std::int64_t nearer =
        stored(std::vector<std::int64_t>{305}).front() <= stored(std::vector<std::int64_t>{306}).front()
            ? 305
            : 306;
    struct Case {
        std::string name;
        std::set<std::int64_t> gone;
        std::vector<std::int64_t> first;
    };
    for (const Case& test : {Case{"all stored", {}, {301, 302, 303, 304, nearer}},
                             Case{"one of the pair gone", {305}, {301, 302, 303, 304, 306}}}) {
        SCOPED_TRACE(test.name);
        gone = test.gone;
        read.clear();
        const auto answer = copy.nearest(query, everything, 6, nullptr, stored);
        ASSERT_TRUE(answer.has_value());
        std::vector<std::int64_t> rows;
        for (const EventVectorCopy::Neighbour& row : answer->front()) {
            rows.push_back(row.rowid);
        }
        ASSERT_EQ(rows.size(), 6U);
        EXPECT_EQ(std::vector<std::int64_t>(rows.begin(), rows.begin() + 5), test.first);
        EXPECT_FALSE(test.gone.contains(rows[5]));
        // The pair a millionth apart was told apart by the store's distances; the
        // repeats, alone at their distance, were not read.
        const std::set<std::int64_t> readOnce(read.begin(), read.end());
        EXPECT_TRUE(readOnce.contains(305) && readOnce.contains(306));
        EXPECT_FALSE(readOnce.contains(301) || readOnce.contains(302) || readOnce.contains(303) ||
                     readOnce.contains(304));
        EXPECT_LT(readOnce.size(), 20U) << "far rows need no reading";
    }
}

} // namespace
} // namespace kelvor::testing
