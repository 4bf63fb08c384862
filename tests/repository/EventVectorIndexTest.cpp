#include "repository/EventVectorIndex.h"

#include "SearchFixture.h"
#include "repository/EventVectorCopy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <random>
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

} // namespace
} // namespace kelvor::testing
