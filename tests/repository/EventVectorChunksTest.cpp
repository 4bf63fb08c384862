#include "repository/EventVectorChunks.h"

#include "SearchFixture.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kelvor::testing {
namespace {

struct Filed {
    std::optional<std::int64_t> eventId;
    std::string app;
    std::int64_t day;
    std::string category;
    std::vector<float> vector;
};

bool operator==(const Filed& left, const Filed& right) {
    return left.eventId == right.eventId && left.app == right.app && left.day == right.day &&
           left.category == right.category && left.vector == right.vector;
}

std::ostream& operator<<(std::ostream& out, const Filed& row) {
    return out << "{" << (row.eventId ? std::to_string(*row.eventId) : "NULL") << ", '" << row.app << "', "
               << row.day << ", '" << row.category << "'}";
}

class EventVectorChunksTest : public SearchFixture {
protected:
    // Every row as vec0's own statement gives it.
    std::map<std::int64_t, Filed> throughTable() {
        std::map<std::int64_t, Filed> rows;
        for (const Row& row : db_->query(
                 "SELECT rowid, event_id, app_name, occurred_day, category, embedding FROM vec_raw_events")) {
            const Blob embedding = row.data("embedding").value_or(Blob{});
            std::vector<float> vector(embedding.size() / sizeof(float));
            std::memcpy(vector.data(), embedding.data(), vector.size() * sizeof(float));
            rows[*row.int64("rowid")] = {row.int64("event_id"), *row.string("app_name"),
                                         *row.int64("occurred_day"), *row.string("category"), vector};
        }
        return rows;
    }

    // Every row as the chunk reader gives it, chunk by chunk.
    std::map<std::int64_t, Filed> throughChunks() {
        std::map<std::int64_t, Filed> rows;
        for (const Row& chunk : db_->query("SELECT chunk_id, validity, rowids FROM vec_raw_events_chunks")) {
            EventVectorChunks::read(*db_, chunk,
                                    [&](std::int64_t rowid, const EventVectorCopy::Fields& fields,
                                        std::span<const float> vector) {
                                        EXPECT_FALSE(rows.contains(rowid)) << "row " << rowid << " twice";
                                        rows[rowid] = {fields.eventId,
                                                       fields.appName.value_or("<none>"),
                                                       fields.occurredDay.value_or(-1),
                                                       fields.category.value_or("<none>"),
                                                       {vector.begin(), vector.end()}};
                                    });
        }
        return rows;
    }
};

// Texts up to the 12 bytes a chunk keeps itself and beyond (kept whole elsewhere),
// empty ones, ids that are NULL, rows deleted from inside a chunk, two chunks, and
// rowids close together (their event ids read as one range) or far apart (row by row).
TEST_F(EventVectorChunksTest, ReadsEveryRowAsTheTableDoes) {
    const std::vector<std::string> texts{"",
                                         "Mail",
                                         "twelve bytes",
                                         "thirteen byte",
                                         "Électronique — façade",
                                         std::string(300, 'x'),
                                         "line\nbreak and\ttab"};
    for (const bool spread : {false, true}) {
        SCOPED_TRACE(spread ? "rowids far apart" : "rowids close together");
        db_->execute("DELETE FROM vec_raw_events");
        std::mt19937 generator(spread ? 7 : 3);
        std::normal_distribution<float> normal;
        const int rows = spread ? 40 : 1100; // more than one chunk of 1024
        for (int i = 0; i < rows; ++i) {
            std::vector<float> vector(MemoryRepository::embeddingDimensions);
            for (float& value : vector) {
                value = normal(generator);
            }
            const std::optional<std::int64_t> eventId =
                i % 5 == 0 ? std::nullopt : std::optional<std::int64_t>(1000 + i);
            const std::int64_t rowid = spread ? 1 + static_cast<std::int64_t>(i) * 5000 : 0;
            const std::vector<SQLValue> values{
                eventId ? SQLValue(*eventId) : SQLValue(), texts[static_cast<std::size_t>(i) % texts.size()],
                20240101 + i, texts[static_cast<std::size_t>(i + 3) % texts.size()],
                MemoryRepository::embeddingBlob(vector)};
            if (spread) {
                std::vector<SQLValue> withRowid{rowid};
                withRowid.insert(withRowid.end(), values.begin(), values.end());
                db_->run("INSERT INTO vec_raw_events (rowid, event_id, app_name, occurred_day, category, "
                         "embedding) VALUES (?, ?, ?, ?, ?, ?)",
                         withRowid);
            } else {
                db_->run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding) "
                         "VALUES (?, ?, ?, ?, ?)",
                         values);
            }
        }
        db_->run("DELETE FROM vec_raw_events WHERE rowid IN (SELECT rowid FROM vec_raw_events_rowids "
                 "WHERE rowid % 7 = 3)");
        const auto expected = throughTable();
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(rows - (rows + 3) / 7))
            << "the deletions did not land as planned";
        EXPECT_EQ(throughChunks(), expected);
    }
}

// A chunk that went away between listing and reading is read as empty.
TEST_F(EventVectorChunksTest, AChunkDeletedMeanwhileVisitsNothing) {
    addEventVector(
        1, "Mail", 20240101, "read",
        MemoryRepository::embeddingBlob(std::vector<float>(MemoryRepository::embeddingDimensions, 0.5F)));
    const auto chunks = db_->query("SELECT chunk_id, validity, rowids FROM vec_raw_events_chunks");
    ASSERT_EQ(chunks.size(), 1U);
    db_->run("DELETE FROM vec_raw_events_vector_chunks00 WHERE rowid = ?",
             {*chunks.front().int64("chunk_id")});
    int visits = 0;
    EventVectorChunks::read(
        *db_, chunks.front(),
        [&](std::int64_t, const EventVectorCopy::Fields&, std::span<const float>) { ++visits; });
    EXPECT_EQ(visits, 0);
}

} // namespace
} // namespace kelvor::testing
