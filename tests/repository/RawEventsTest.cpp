#include "repository/PipelineFixture.h"
#include "store/Timestamps.h"

#include <cmath>
#include <stdexcept>

namespace kelvor::testing {
namespace {

using nlohmann::json;

class RawEventsTest : public PipelineFixture {
protected:
    std::int64_t addEvent(const std::string& occurredAt, double score = 1.0,
                          const std::string& app = "Mail") {
        db->run(
            "INSERT INTO raw_events (app_name, occurred_at, title, reference_score) VALUES (?, ?, 't', ?)",
            {app, occurredAt, score});
        const std::int64_t id = db->lastInsertRowID();
        db->run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, 'text')", {id});
        return id;
    }

    void setCounters(const std::vector<std::int64_t>& slots) {
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            db->run("INSERT OR REPLACE INTO memory_counters (key, value) VALUES (?, ?)",
                    {"retr_events_w" + std::to_string(slot), slots[slot]});
        }
    }

    std::vector<std::int64_t> counters(const std::string& kind = "events") {
        std::vector<std::int64_t> slots;
        for (int slot = 0; slot < 4; ++slot) {
            const auto value = db->scalar("SELECT value FROM memory_counters WHERE key = ?",
                                          {"retr_" + kind + "_w" + std::to_string(slot)});
            slots.push_back(value ? value->asInteger().value_or(-1) : -1);
        }
        return slots;
    }

    double score(std::int64_t id) { return repo->rawEvent(id).value().referenceScore; }

    static constexpr double eventDecay = 0.8705505632961241;
};

TEST_F(RawEventsTest, EventsOfADayAreThoseWhoseTimeBeginsWithIt) {
    const auto late = addEvent("2024-05-06T23:59:59Z");
    const auto early = addEvent("2024-05-06T00:00:00Z", 1.0, "Code");
    addEvent("2024-05-07T00:00:00Z");
    addEvent("2024-05-05T23:59:59Z");
    std::vector<std::int64_t> ids;
    for (const auto& event : repo->eventsOnDay("2024-05-06")) {
        ids.push_back(event.id);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{early, late}));
    const auto mail = repo->eventsForAppOnDay("Mail", "2024-05-06");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0].id, late);
    EXPECT_EQ(repo->rawEvent(early)->appName, "Code");
    EXPECT_EQ(repo->rawEvent(999), std::nullopt);
}

TEST_F(RawEventsTest, DirectInsertFilesTheEventWithItsIndexes) {
    const auto event =
        repo->insertRawEvent("Safari", "2024-05-06T08:00:00Z", "Docs", std::nullopt,
                             json{{"url", "https://example.org"}}, json{{"text", "sqlite manual"}});
    EXPECT_EQ(event.category, "browse");
    EXPECT_EQ(event.referenceScore, 1.0);
    EXPECT_EQ(
        count("vec_raw_events", "event_id = " + std::to_string(event.id) + " AND occurred_day = 20240506"),
        1);
    EXPECT_EQ(count("raw_events", "created_at = '2024-05-06T10:00:00Z'"), 1);
    const auto hits = repo->hybridSearchEvents("sqlite manual", 5, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].event.id, event.id);

    backend->failCalls(std::make_exception_ptr(std::runtime_error("no embedding model")));
    EXPECT_THROW(repo->insertRawEvent("A", "x", "t", "code", json::object(), json::object()),
                 std::runtime_error);
    EXPECT_EQ(count("raw_events"), 1);
}

TEST_F(RawEventsTest, DeletingOneEventTakesItsIndexesAndLinks) {
    const auto event =
        repo->insertRawEvent("A", "2024-05-06T08:00:00Z", "t", std::nullopt, json::object(), json::object());
    db->run("INSERT INTO entities (id, type, name) VALUES ('E', 'person', 'e')");
    db->run("INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
            "VALUES (?, 'E', 'e', 'person')",
            {event.id});
    EXPECT_TRUE(repo->deleteEvent(event.id));
    EXPECT_FALSE(repo->deleteEvent(event.id));
    for (const char* table : {"raw_events", "vec_raw_events", "fts_raw_events", "event_entities"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    EXPECT_EQ(count("entities"), 1);
}

TEST_F(RawEventsTest, CountersRotateOneSlotPerSweep) {
    repo->bumpEventReferences({});
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        EXPECT_EQ(repo->counterWindowSum(tx, "events"), 1);
        EXPECT_EQ(repo->counterWindowSum(tx, "entities"), 0);
    });
    setCounters({4, 3, 2, 1});
    repo->transaction([&](MemoryRepository::Transaction& tx) { repo->rotateCounterWindow(tx, "events"); });
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 4, 3, 2}));
    repo->transaction([&](MemoryRepository::Transaction& tx) { repo->rotateCounterWindow(tx, "entities"); });
    EXPECT_EQ(counters("entities"), (std::vector<std::int64_t>{0, 0, 0, 0}));
}

TEST_F(RawEventsTest, ScoresAreSummedOnlyFromTheScoredTables) {
    addEvent("2024-05-06", 1.5);
    addEvent("2024-05-06", 2.0);
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        EXPECT_EQ(repo->sumReferenceScore(tx, "raw_events", false), 3.5);
        EXPECT_EQ(repo->sumReferenceScore(tx, "entities", true), 0.0);
        EXPECT_THROW(repo->sumReferenceScore(tx, "raw_events; DROP TABLE raw_events", false),
                     std::invalid_argument);
    });
}

TEST_F(RawEventsTest, ALowUseWindowForgetsNothingButStillRotates) {
    const auto id = addEvent("2024-05-06", 0.01);
    setCounters({20, 10, 10, 9});
    EXPECT_EQ(repo->decayAndEvictEvents(50, eventDecay, 0.6, 0.02), 0);
    EXPECT_EQ(score(id), 0.01);
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 20, 10, 10}));
}

TEST_F(RawEventsTest, TheThresholdIsTheSmallerOfTheFractionAndTheCap) {
    struct Case {
        std::vector<double> scores; // before the decay of 0.5
        std::vector<bool> evicted;
    };
    const std::vector<Case> cases = {
        // sum about 100 after decay: min(2.0, 0.6) = 0.6; a score equal to it stays
        {{199.0, 1.1, 1.2}, {false, true, false}},
        // sum 10 after decay: min(0.2, 0.6) = 0.2
        {{19.0, 0.36, 0.64}, {false, true, false}},
    };
    for (const Case& c : cases) {
        db->execute("DELETE FROM raw_events");
        std::vector<std::int64_t> ids;
        for (const double s : c.scores) {
            ids.push_back(addEvent("2024-05-06", s));
        }
        setCounters({50, 0, 0, 0});
        std::int64_t expected = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            expected += c.evicted[i] ? 1 : 0;
        }
        EXPECT_EQ(repo->decayAndEvictEvents(50, 0.5, 0.6, 0.02), expected);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(repo->rawEvent(ids[i]).has_value(), !c.evicted[i]) << i;
        }
    }
    db->execute("DELETE FROM raw_events");
    setCounters({50, 0, 0, 0});
    EXPECT_EQ(repo->decayAndEvictEvents(50, 0.5, 0.6, 0.02), 0); // no events: threshold 0
}

// An event nobody retrieves again, while searches elsewhere keep the sweeps
// running and a large total keeps the threshold at the cap.
TEST_F(RawEventsTest, AnUnretrievedEventFadesAndGoesAtTheFourthSweep) {
    const auto forgotten = addEvent("2024-05-06", 1.0);
    addEvent("2024-05-06", 1.0e6);
    setCounters({60, 0, 0, 0});
    const std::vector<double> expected = {0.8706, 0.7579, 0.6598};
    const std::vector<std::vector<std::int64_t>> slots = {{0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 60}};
    for (std::size_t sweep = 0; sweep < expected.size(); ++sweep) {
        EXPECT_EQ(repo->decayAndEvictEvents(50, eventDecay, 0.6, 0.02), 0);
        EXPECT_NEAR(score(forgotten), expected[sweep], 5e-5);
        EXPECT_EQ(counters(), slots[sweep]);
    }
    EXPECT_EQ(repo->decayAndEvictEvents(50, eventDecay, 0.6, 0.02), 1); // 0.5743 < 0.6
    EXPECT_FALSE(repo->rawEvent(forgotten));
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 0, 0, 0}));
    // The window is empty now: the next sweep forgets nothing.
    EXPECT_EQ(count("raw_events"), 1);
    EXPECT_EQ(repo->decayAndEvictEvents(50, eventDecay, 0.6, 0.02), 0);
}

// 40,000 evictions are more ids than one statement may bind.
TEST_F(RawEventsTest, ASweepEvictsMoreRowsThanOneStatementCouldBind) {
    db->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000)\n"
                "INSERT INTO raw_events (app_name, occurred_at, title, reference_score) "
                "SELECT 'A', '2024-05-06', 't' || i, 0.1 FROM n");
    db->execute("INSERT INTO fts_raw_events(rowid, searchable_text) SELECT id, title FROM raw_events");
    const auto kept = addEvent("2024-05-06", 1.0e6);
    setCounters({50, 0, 0, 0});
    EXPECT_EQ(repo->decayAndEvictEvents(50, 0.9, 0.6, 0.02), 40000);
    EXPECT_EQ(count("raw_events"), 1);
    EXPECT_EQ(count("fts_raw_events"), 1);
    EXPECT_TRUE(repo->rawEvent(kept));
    EXPECT_EQ(counters(), (std::vector<std::int64_t>{0, 50, 0, 0}));
}

} // namespace
} // namespace kelvor::testing
