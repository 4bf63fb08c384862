#include "repository/PipelineFixture.h"

namespace kelvor::testing {
namespace {

using nlohmann::json;

class EntityLifecycleTest : public PipelineFixture {
protected:
    // An entity; `firstSeen` and `createdAt` are SQL expressions.
    void addEntity(const std::string& id, bool promoted, double score = 0.0,
                   const std::string& firstSeen = "date('now')",
                   const std::string& createdAt = "datetime('now')") {
        db->run("INSERT INTO entities (id, type, name, reference_score, promoted_at, first_seen_date, "
                "created_at) "
                "VALUES (?, 'person', ?, ?, " +
                    std::string(promoted ? "'2024-01-01 00:00:00'" : "NULL") + ", " + firstSeen + ", " +
                    createdAt + ")",
                {id, id, score});
        db->run("INSERT INTO fts_entities (entity_id, searchable_text) VALUES (?, ?)", {id, id});
        db->run("INSERT INTO entity_aliases (alias, type, entity_id) VALUES (?, 'person', ?)",
                {id + "-alias", id});
    }

    void link(const std::string& entityID, int events) {
        for (int i = 0; i < events; ++i) {
            db->run("INSERT INTO raw_events (app_name, occurred_at, title) VALUES ('A', 'x', 't')");
            db->run("INSERT INTO event_entities (event_id, entity_id, extracted_name, extracted_type) "
                    "VALUES (?, ?, 'n', 'person')",
                    {db->lastInsertRowID(), entityID});
        }
    }

    // The whole window: `retrievals` in the current slot, none before.
    void setWindow(std::int64_t retrievals) {
        for (int slot = 0; slot < 4; ++slot) {
            db->run("INSERT OR REPLACE INTO memory_counters (key, value) VALUES (?, ?)",
                    {"retr_entities_w" + std::to_string(slot), slot == 0 ? retrievals : 0});
        }
    }

    double score(const std::string& id) { return repo->entity(id).value().referenceScore; }
    bool exists(const std::string& id) { return repo->entity(id).has_value(); }

    static constexpr double entityDecay = 0.8977865850653692;
};

TEST_F(EntityLifecycleTest, APromotedEntityNobodyRetrievesGoesAtTheFifthSweep) {
    addEntity("faded", true, 1.0);
    addEntity("famous", true, 1.0e6);
    addEntity("incubating", false, 0.0);
    const std::vector<double> expected = {0.8978, 0.8060, 0.7236, 0.6497};
    for (const double value : expected) {
        setWindow(50);
        EXPECT_EQ(repo->decayAndEvictEntities(50, entityDecay, 0.6, 0.05), 0);
        EXPECT_NEAR(score("faded"), value, 5e-5);
    }
    setWindow(50);
    EXPECT_EQ(repo->decayAndEvictEntities(50, entityDecay, 0.6, 0.05), 1); // 0.5833 < 0.6
    EXPECT_FALSE(exists("faded"));
    EXPECT_EQ(count("fts_entities", "entity_id = 'faded'"), 0);
    EXPECT_EQ(count("entity_aliases", "entity_id = 'faded'"), 0);
    // Incubating entities are neither decayed nor evicted.
    EXPECT_TRUE(exists("incubating"));
    EXPECT_EQ(score("incubating"), 0.0);
}

TEST_F(EntityLifecycleTest, TheThresholdFollowsThePromotedTotal) {
    // Three promoted entities at 0.5 after the decay: threshold 0.075, none goes.
    for (const char* id : {"a", "b", "c"}) {
        addEntity(id, true, 1.0);
    }
    setWindow(50);
    EXPECT_EQ(repo->decayAndEvictEntities(50, 0.5, 0.6, 0.05), 0);
    EXPECT_EQ(score("a"), 0.5);

    // A total of 100: the cap 0.6 applies, not 5.0.
    addEntity("big", true, 197.0);
    addEntity("small", true, 1.1);
    setWindow(50);
    EXPECT_EQ(repo->decayAndEvictEntities(50, 0.5, 0.6, 0.05), 4); // a, b, c at 0.25 and small at 0.55
    EXPECT_TRUE(exists("big"));

    setWindow(49);
    EXPECT_EQ(repo->decayAndEvictEntities(50, 0.5, 0.6, 0.05), 0);
    EXPECT_EQ(score("big"), 98.5);
}

TEST_F(EntityLifecycleTest, TheReaperRemovesIncubatingEntitiesPastTheirDays) {
    struct Case {
        std::string id;
        int daysAgo;
        int links;
        bool promoted;
        bool reaped;
    };
    const std::vector<Case> cases = {
        {"seven-days-one-link", 7, 1, false, false},    {"eight-days-one-link", 8, 1, false, true},
        {"eight-days-two-links", 8, 2, false, false},   {"fourteen-days-two-links", 14, 2, false, false},
        {"fifteen-days-two-links", 15, 2, false, true}, {"promoted-a-year-ago", 365, 0, true, false},
    };
    for (const Case& c : cases) {
        addEntity(c.id, c.promoted, 0.0, "date('now', '-" + std::to_string(c.daysAgo) + " days')");
        link(c.id, c.links);
    }
    db->run("INSERT INTO entities (id, type, name, first_seen_date) VALUES ('undated', 'person', 'u', NULL)");
    db->run(
        "INSERT INTO entities (id, type, name, first_seen_date) VALUES ('garbled', 'person', 'g', 'soon')");

    EXPECT_EQ(repo->reapIncubatingEntities(), 2);
    for (const Case& c : cases) {
        EXPECT_EQ(exists(c.id), !c.reaped) << c.id;
    }
    EXPECT_TRUE(exists("undated"));
    EXPECT_TRUE(exists("garbled"));
    EXPECT_EQ(count("event_entities", "entity_id = 'eight-days-one-link'"), 0);
}

TEST_F(EntityLifecycleTest, DeletionByIdAndByCreationTime) {
    addEntity("recent", false, 0.0, "date('now', '-1 month')",
              "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-23 hours')");
    addEntity("older", false, 0.0, "date('now')", "datetime('now', '-25 hours')");
    EXPECT_EQ(repo->transaction([&](MemoryRepository::Transaction& tx) {
        return repo->deleteEntitiesCreatedWithin(tx, "-1 day");
    }),
              1);
    EXPECT_FALSE(exists("recent"));
    EXPECT_TRUE(exists("older"));

    EXPECT_FALSE(repo->deleteEntity("missing"));
    EXPECT_TRUE(repo->deleteEntity("older"));
    EXPECT_EQ(count("entities") + count("fts_entities") + count("entity_aliases"), 0);
}

TEST_F(EntityLifecycleTest, AnIntentForAnEvictedEntitySurvivesAndIsSkipped) {
    addEntity("gone", true, 0.01);
    addEntity("famous", true, 1.0e6);
    const std::int64_t id = enqueue();
    const std::string batch = claim();
    prepare(id, {entity("person", "gone")});
    setWindow(50);
    EXPECT_EQ(repo->decayAndEvictEntities(50, entityDecay, 0.6, 0.05), 1);
    EXPECT_EQ(count("entity_write_intents"), 1);
    projectAll(batch);
    EXPECT_EQ(finalizeBatch(batch), (FinalizeResult{1, 0, 1}));
}

} // namespace
} // namespace kelvor::testing
