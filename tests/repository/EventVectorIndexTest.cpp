#include "repository/EventVectorIndex.h"

#include "SearchFixture.h"
#include "repository/EventVectorCopy.h"
#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <random>
#include <set>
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

// Every row whose exact distance is among the k smallest is a candidate.
TEST(EventVectorCopyTest, CandidatesHoldEveryExactNeighbour) {
    std::mt19937 generator(7);
    constexpr std::size_t dimension = 64;
    EventVectorCopy copy;
    std::vector<std::vector<float>> vectors;
    for (std::int64_t rowid = 1; rowid <= 400; ++rowid) {
        std::vector<float> vector = randomUnitVector(generator, dimension);
        // Magnitudes far apart, and near-duplicates that only the exact distance tells apart.
        if (rowid % 7 == 0) {
            for (float& value : vector) {
                value *= 1000.0F;
            }
        }
        if (rowid % 11 == 0) {
            vector = vectors.back();
            vector[0] += 1e-6F;
        }
        vectors.push_back(vector);
        copy.upsert({rowid, rowid, rowid % 2 == 0 ? "even" : "odd", 20240100 + rowid % 30, "c", vector});
    }
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<float> query = randomUnitVector(generator, dimension);
        for (const std::size_t k : {1U, 5U, 40U, 500U}) {
            const EventVectorCopy::Filter filter{
                trial % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"even"},
                trial % 3 == 0 ? std::optional<std::int64_t>(20240105) : std::nullopt,
                trial % 3 == 0 ? std::optional<std::int64_t>(20240120) : std::nullopt,
                {}};
            std::vector<std::pair<float, std::int64_t>> exact;
            for (std::int64_t rowid = 1; rowid <= 400; ++rowid) {
                const auto day = 20240100 + rowid % 30;
                if ((!filter.appNames.empty() && rowid % 2 != 0) ||
                    (filter.dayLow && (day < *filter.dayLow || day > *filter.dayHigh))) {
                    continue;
                }
                float sum = 0.0F;
                for (std::size_t i = 0; i < dimension; ++i) {
                    const float difference = vectors[static_cast<std::size_t>(rowid - 1)][i] - query[i];
                    sum += difference * difference;
                }
                exact.emplace_back(std::sqrt(sum), rowid);
            }
            std::sort(exact.begin(), exact.end());
            const Ids found = copy.candidates(query, filter, k);
            const std::size_t wanted = std::min(k, exact.size());
            for (std::size_t i = 0; i < exact.size(); ++i) {
                if (i < wanted || exact[i].first == exact[wanted - 1].first) {
                    EXPECT_NE(std::find(found.begin(), found.end(), exact[i].second), found.end())
                        << "k " << k << " row " << exact[i].second;
                }
            }
            EXPECT_LE(found.size(), exact.size());
        }
    }
    copy.erase(3);
    EXPECT_FALSE(copy.contains(3));
    EXPECT_EQ(copy.size(), 399U);
}

// Rows in several blocks scanned on a pool: every filter's candidates hold each row
// whose exact distance is among its k smallest (ties included), as the scan on the
// calling thread finds them, and every stored vector comes back bit for bit.
TEST(EventVectorCopyTest, BlockScanOnAPoolHoldsEveryExactNeighbourOfEachFilter) {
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
    for (std::int64_t rowid = 1; rowid <= rows; ++rowid) {
        ASSERT_EQ(copy.vector(rowid), vectors[static_cast<std::size_t>(rowid - 1)]) << rowid;
    }
    const std::vector<EventVectorCopy::Filter> filters{
        {},
        {{"Mail"}, std::nullopt, std::nullopt, {}},
        {{"Notes", "Slack"}, 20240105, 20240112, {}},
        {{}, std::nullopt, std::nullopt, {"code"}},
        {{"Slack"}, 20240103, 20240103, {"read"}},
        {{"Unknown"}, std::nullopt, std::nullopt, {}},
    };
    const auto passes = [&](const EventVectorCopy::Filter& filter, std::int64_t rowid) {
        const auto has = [](const std::vector<std::string>& list, const std::string& value) {
            return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
        };
        return has(filter.appNames, appOf(rowid)) && has(filter.categories, categoryOf(rowid)) &&
               (!filter.dayLow || (dayOf(rowid) >= *filter.dayLow && dayOf(rowid) <= *filter.dayHigh));
    };
    toolkit::ThreadPool pool(4);
    for (int trial = 0; trial < 6; ++trial) {
        // Random queries, and stored vectors themselves (distance 0 and its ties).
        const std::vector<float> query = trial % 2 == 0 ? randomUnitVector(generator, dimension)
                                                        : vectors[static_cast<std::size_t>(trial * 400)];
        for (const std::size_t k : {1U, 10U, 40U}) {
            const auto onPool = copy.candidates(query, filters, k, &pool);
            const auto onCaller = copy.candidates(query, filters, k, nullptr);
            ASSERT_EQ(onPool.size(), filters.size());
            for (std::size_t f = 0; f < filters.size(); ++f) {
                SCOPED_TRACE(::testing::Message() << "trial " << trial << " k " << k << " filter " << f);
                EXPECT_EQ(std::set<std::int64_t>(onPool[f].begin(), onPool[f].end()),
                          std::set<std::int64_t>(onCaller[f].begin(), onCaller[f].end()));
                std::vector<std::pair<double, std::int64_t>> exact;
                for (std::int64_t rowid = 1; rowid <= rows; ++rowid) {
                    if (!passes(filters[f], rowid)) {
                        continue;
                    }
                    double sum = 0.0;
                    for (std::size_t i = 0; i < dimension; ++i) {
                        const double difference =
                            static_cast<double>(vectors[static_cast<std::size_t>(rowid - 1)][i]) - query[i];
                        sum += difference * difference;
                    }
                    exact.emplace_back(std::sqrt(sum), rowid);
                }
                std::sort(exact.begin(), exact.end());
                const std::set<std::int64_t> found(onPool[f].begin(), onPool[f].end());
                for (const auto& [distance, rowid] : exact) {
                    if (distance <= exact[std::min(k, exact.size()) - 1].first) {
                        EXPECT_TRUE(found.contains(rowid)) << "row " << rowid;
                    }
                }
                for (const std::int64_t rowid : found) {
                    EXPECT_TRUE(passes(filters[f], rowid)) << "row " << rowid;
                }
                if (exact.empty()) {
                    EXPECT_TRUE(found.empty());
                }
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

    // The vector leg exactly as its statement answers it, straight from SQL.
    Ids statementAnswer(const Blob& query, const std::optional<std::string>& app, std::int64_t k) {
        std::string sql = "SELECT event_id FROM vec_raw_events WHERE embedding MATCH ?";
        std::vector<SQLValue> bindings{SQLValue::blob(query)};
        if (app) {
            sql += " AND app_name = ?";
            bindings.emplace_back(*app);
        }
        sql += " ORDER BY distance LIMIT " + std::to_string(k);
        Ids ids;
        for (const Row& row : db_->query(sql, bindings)) {
            ids.push_back(*row.int64("event_id"));
        }
        return ids;
    }
};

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
        for (const std::int64_t k : {1, 8, 40, 200}) {
            EXPECT_EQ(repository_->vectorEventCandidates(query, std::nullopt, std::nullopt, std::nullopt, k),
                      statementAnswer(query, std::nullopt, k));
            EXPECT_EQ(repository_->vectorEventCandidates(query, std::vector<std::string>{"Mail"},
                                                         std::nullopt, std::nullopt, k),
                      statementAnswer(query, "Mail", k));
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
            Ids expected;
            for (std::size_t i = 0; i < std::min<std::size_t>(10, exact.size()); ++i) {
                expected.push_back(exact[i].second);
            }
            Ids found = repository_->vectorEventCandidates(query, filter.apps, filter.days, filter.categories,
                                                           candidateLimit(10));
            found.resize(std::min<std::size_t>(10, found.size()));
            EXPECT_EQ(found, expected);
        }
    }
}

// The copy loads in steps (the metadata, then each chunk, then the rows changed
// meanwhile); rows inserted or deleted between any two steps end up as the table has them.
TEST_F(EventVectorIndexTest, InsertsAndDeletionsDuringALoadAreReflected) {
    for (const int stepsBeforeChanges : {1, 2}) {
        SCOPED_TRACE(stepsBeforeChanges);
        std::mt19937 generator(static_cast<unsigned>(stepsBeforeChanges));
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 12; ++i) {
            ids.push_back(addRandomEvent(generator, "Mail"));
        }
        EventVectorIndex index(*db_, nullptr);
        for (int step = 0; step < stepsBeforeChanges; ++step) {
            ASSERT_FALSE(index.refresh(*db_));
        }
        db_->run("DELETE FROM vec_raw_events WHERE event_id = ?", {ids[3]});
        const std::int64_t added = addRandomEvent(generator, "Mail");
        const std::vector<float> query = randomUnitVector(generator, MemoryRepository::embeddingDimensions);
        int steps = 0;
        while (!index.refresh(*db_)) {
            ASSERT_LT(++steps, 10);
        }
        EXPECT_EQ(index.size(), 12U);
        const std::vector<EventVectorCopy::Filter> everything{{}};
        const auto rowids = index.candidates(query, everything, 40).front();
        const auto ranked = index.rank(*db_, MemoryRepository::embeddingBlob(query), rowids);
        ASSERT_TRUE(ranked.has_value());
        std::set<std::int64_t> eventIds;
        for (const auto& [rowid, entry] : *ranked) {
            eventIds.insert(entry.eventId.value_or(-1));
        }
        EXPECT_TRUE(eventIds.contains(added));
        EXPECT_FALSE(eventIds.contains(ids[3]));
        EXPECT_EQ(eventIds.size(), 12U);
        db_->execute("DELETE FROM vec_raw_events");
    }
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
    EXPECT_GT(repository_->eventVectorCopyBytes(), 2 * MemoryRepository::embeddingDimensions * 2);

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

} // namespace
} // namespace kelvor::testing
