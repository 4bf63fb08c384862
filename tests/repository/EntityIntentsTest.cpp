#include "repository/PipelineFixture.h"

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class EntityIntentsTest : public PipelineFixture {
protected:
    // A committed entity written straight into the tables.
    void commitEntity(const std::string& id, const std::string& type, const std::string& name,
                      const std::string& description, const Strings& aliases,
                      const std::optional<std::string>& lastSeen = "2024-05-01",
                      const json& metadata = json::object()) {
        db->run("INSERT INTO entities (id, type, name, description, aliases_json, metadata_json, "
                "first_seen_date, last_seen_date) VALUES (?, ?, ?, ?, ?, ?, '2024-04-01', ?)",
                {id, type, name, description, json(aliases).dump(), metadata.dump(),
                 lastSeen ? SQLValue::text(*lastSeen) : SQLValue::null()});
        for (const std::string& alias : aliases) {
            db->run("INSERT INTO entity_aliases (alias, type, entity_id) VALUES (?, ?, ?)",
                    {alias, type, id});
        }
    }

    MemoryRepository::EntityIntentDraft draft(const EventEntityExtraction& extraction) {
        return repo->transaction(
            [&](MemoryRepository::Transaction& tx) { return repo->draftEntityIntent(tx, extraction, "B"); });
    }

    static EventEntityExtraction extraction(const std::string& name, const Strings& aliases = {},
                                            const std::string& seen = "2024-05-06",
                                            const std::string& description = "") {
        return {7, 0, "person", name, description, aliases, seen};
    }
};

TEST_F(EntityIntentsTest, TwoEventsNamingOneNewEntityShareOneIntent) {
    const std::int64_t first = enqueue("a");
    const std::int64_t second = enqueue("b");
    claim();
    const auto a = prepare(first, {entity("person", "Margaret Hamilton")}).at(0);
    const auto b = prepare(second, {entity("person", "margaret hamilton")}).at(0);
    EXPECT_TRUE(b.isNew);
    EXPECT_EQ(b.intentID, a.intentID);
    EXPECT_EQ(b.entityID, a.entityID);
    EXPECT_NE(a.intentID, a.entityID);
    EXPECT_EQ(b.sourceInboxIDs, (std::vector<std::int64_t>{first, second}));
    EXPECT_EQ(count("entity_write_intents"), 1);
}

TEST_F(EntityIntentsTest, DraftsAgainstCommittedEntities) {
    commitEntity("E1", "person", "robert", "old", {"bob", "bobby"}, "2024-05-10", json{{"email", "r@x"}});

    // Found by the alias index: the committed name stays, the extracted one becomes an alias.
    auto d = draft(extraction("bob", {"robert", "rob"}, "2024-05-06"));
    EXPECT_EQ(d.entityID, "E1");
    EXPECT_FALSE(d.isNew);
    EXPECT_EQ(d.canonicalName, "robert");
    EXPECT_EQ(d.currentDescription, "old");
    EXPECT_EQ(d.mergedAliases, (Strings{"bob", "bobby", "rob"}));
    EXPECT_EQ(d.currentMetadata, (json{{"email", "r@x"}}));
    EXPECT_EQ(d.firstSeen, "2024-04-01");
    EXPECT_EQ(d.lastSeen, "2024-05-10"); // an older sighting keeps the later date
    EXPECT_TRUE(d.sourceIDs.empty());
    EXPECT_NE(d.intentID, "");

    d = draft(extraction("robert", {}, "2024-06-01"));
    EXPECT_EQ(d.lastSeen, "2024-06-01");
    EXPECT_EQ(d.mergedAliases, (Strings{"bob", "bobby"}));

    // Nothing matches: a new entity dated today when the extraction has no date.
    d = draft(extraction("someone else", {"se"}, ""));
    EXPECT_TRUE(d.isNew);
    EXPECT_EQ(d.canonicalName, "someone else");
    EXPECT_EQ(d.firstSeen, "2024-05-06");
    EXPECT_EQ(d.lastSeen, "2024-05-06");
    EXPECT_EQ(d.mergedAliases, (Strings{"se"}));
}

TEST_F(EntityIntentsTest, StagedIntentsAreFoundByNameThenAliasThenAliasAsName) {
    const std::int64_t id = enqueue();
    claim();
    prepare(id, {entity("person", "Alan Turing", "", {"Turing"}), entity("person", "Kurt")});
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        auto match = repo->findStagedEntityIntent(tx, "person", "alan turing", {});
        EXPECT_EQ(match.intent->name, "alan turing");
        EXPECT_FALSE(match.viaAlias);
        match = repo->findStagedEntityIntent(tx, "person", "turing", {"kurt"});
        EXPECT_EQ(match.intent->name, "alan turing");
        EXPECT_TRUE(match.viaAlias);
        match = repo->findStagedEntityIntent(tx, "person", "gödel", {"kurt"});
        EXPECT_EQ(match.intent->name, "kurt");
        EXPECT_TRUE(match.viaAlias);
        EXPECT_FALSE(repo->findStagedEntityIntent(tx, "organization", "kurt", {}).intent);
    });
}

// The staged row of a committed entity gathers every mention of the batch: the
// second mention starts from the first one's merged description, aliases,
// metadata and sources instead of replacing them.
TEST_F(EntityIntentsTest, ASecondMentionOfACommittedEntityBuildsOnItsStagedIntent) {
    commitEntity("E1", "organization", "acme", "makes anvils", {"acme corp"});
    const std::int64_t first = enqueue("a");
    const std::int64_t second = enqueue("b");
    claim();
    backend->scriptReply("Makes anvils; sells rockets.");
    prepare(first, {entity("organization", "ACME", "sells rockets", {"Acme Inc"})});
    backend->scriptReply("Makes anvils, sells rockets and hires the user.");
    prepare(second, {entity("organization", "acme", "hires the user", {"ACME Ltd"})});

    const auto calls = backend->calls(FakeLLMCall::Kind::generate);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(
        calls[1].options->messages.at(0).content.find("Existing description:\nMakes anvils; sells rockets."),
        std::string::npos);
    const auto all = intents();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].isNew);
    EXPECT_EQ(all[0].entityID, "E1");
    EXPECT_EQ(all[0].description, "Makes anvils, sells rockets and hires the user.");
    EXPECT_EQ(all[0].aliases, (Strings{"acme corp", "acme inc", "acme ltd"}));
    EXPECT_EQ(all[0].sourceInboxIDs, (std::vector<std::int64_t>{first, second}));
}

TEST_F(EntityIntentsTest, WritingAnIntentFillsTheEntityAndItsIndexes) {
    commitEntity("OLD", "person", "grace", "admiral", {});
    const std::int64_t id = enqueue();
    const std::string batch = claim();
    db->run(
        "UPDATE entities SET promoted_at = '2024-01-01 00:00:00', reference_score = 3.5 WHERE id = 'OLD'");
    backend->scriptReply("admiral and compiler author");
    prepare(id, {entity("person", "Grace", "wrote a compiler", {"amazing grace"}),
                 entity("person", "Jean", "", {"jb"})});
    projectAll(batch);
    const auto result = finalizeBatch(batch);
    EXPECT_EQ(result, (FinalizeResult{1, 2, 0}));

    const auto grace = repo->entity("OLD").value();
    EXPECT_EQ(grace.name, "grace");
    EXPECT_EQ(grace.description, "admiral and compiler author");
    EXPECT_EQ(grace.referenceScore, 3.5); // an update never touches the score
    const auto jean = repo->entityByTypeAndName("person", "jean").value();
    EXPECT_EQ(jean.referenceScore, 0.0);
    EXPECT_EQ(
        count("entities", "name = 'jean' AND promoted_at IS NULL AND created_at = '2024-05-06T10:00:00Z'"),
        1);
    EXPECT_EQ(count("entity_aliases", "alias = 'amazing grace' AND entity_id = 'OLD'"), 1);
    EXPECT_EQ(jean.aliases, (Strings{"jb"}));
    EXPECT_EQ(count("fts_entities"), 2);
    EXPECT_EQ(count("vec_entities"), 2);

    repo->transaction([&](MemoryRepository::Transaction& tx) {
        const auto match = repo->findEntity(tx, "person", "jb", {});
        EXPECT_EQ(match.row->string("name"), "jean");
        EXPECT_TRUE(match.viaAlias);
    });
}

TEST_F(EntityIntentsTest, TheAliasIndexKeepsTheFirstWriterOfAnAlias) {
    commitEntity("A", "person", "ann", "", {});
    commitEntity("B", "person", "bea", "", {});
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        repo->replaceEntityAliases(tx, "A", "person", {"shared", "a1"});
        repo->replaceEntityAliases(tx, "B", "person", {"shared", "b1"});
        repo->replaceEntityAliases(tx, "B", "organization", {"shared"});
    });
    EXPECT_EQ(count("entity_aliases", "alias = 'shared' AND type = 'person' AND entity_id = 'A'"), 1);
    // The last call replaced B's rows: "shared" is free among organizations.
    EXPECT_EQ(count("entity_aliases", "entity_id = 'B' AND type = 'organization'"), 1);
    EXPECT_EQ(count("entity_aliases", "entity_id = 'B'"), 1);
    repo->transaction(
        [&](MemoryRepository::Transaction& tx) { repo->replaceEntityAliases(tx, "A", "person", {}); });
    EXPECT_EQ(count("entity_aliases", "entity_id = 'A'"), 0);
}

} // namespace
} // namespace kelvor::testing
