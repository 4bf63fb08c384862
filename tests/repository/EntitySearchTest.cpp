#include "SearchFixture.h"

namespace kelvor::testing {
namespace {

using Names = std::vector<std::string>;
using Mode = MemoryRepository::HybridSearchMode;

class EntitySearchTest : public SearchFixture {
protected:
    std::vector<EntitySearchHit> search(const std::string& query, std::int64_t limit,
                                        const std::optional<std::string>& type = std::nullopt,
                                        Mode mode = Mode::hybrid) {
        return repository_->hybridSearchEntities(query, limit, type, mode, 60, 1.0, 1.0);
    }

    MemoryRepository::EntityMatch find(const std::string& type, const std::string& name,
                                       const Names& aliases) {
        return repository_->transaction([&](MemoryRepository::Transaction& tx) {
            return repository_->findEntity(tx, type, name, aliases);
        });
    }

    static std::optional<std::string> idOf(const MemoryRepository::EntityMatch& match) {
        return match.row ? match.row->string("id") : std::nullopt;
    }
};

TEST_F(EntitySearchTest, IncubatingEntityIsInvisibleUntilPromoted) {
    addEntity({.id = "e1",
               .name = "ada lovelace",
               .lastSeenDate = "2024-05-06",
               .promoted = false,
               .text = "ada lovelace analytical engine",
               .distance = 0.0F,
               .near = "ada lovelace"});

    EXPECT_TRUE(search("ada lovelace", 5).empty());
    // Every lookup still sees it.
    ASSERT_EQ(repository_->recentEntities(std::nullopt, 5).size(), 1u);
    EXPECT_EQ(repository_->entity("e1").value_or(Entity{}).name, "ada lovelace");
    EXPECT_EQ(idOf(find("person", "ada lovelace", {})), "e1");

    db_->run("UPDATE entities SET promoted_at = datetime('now'), reference_score = 1.0 WHERE id = 'e1'");
    const auto hits = search("ada lovelace", 5);
    ASSERT_EQ(idsOf(hits), Names{"e1"});
    EXPECT_EQ(hits[0].score, 2.0 / 61.0);
    EXPECT_EQ(hits[0].vecRank, 1);
    EXPECT_EQ(hits[0].ftsRank, 1);
    EXPECT_EQ(hits[0].entity.lastSeenDate, "2024-05-06");
    EXPECT_EQ(hits[0].entity.referenceScore, 1.0);
}

TEST_F(EntitySearchTest, IncubatingCandidatesStillTakeTheirRanks) {
    // The incubating entity is nearest; the promoted one keeps vector rank 2.
    addEntity({.id = "hidden", .name = "a", .promoted = false, .distance = 0.1F});
    addEntity({.id = "shown", .name = "b", .distance = 0.2F});
    const auto hits = search("query", 5, std::nullopt, Mode::vector);
    ASSERT_EQ(idsOf(hits), Names{"shown"});
    EXPECT_EQ(hits[0].vecRank, 2);
    EXPECT_EQ(hits[0].ftsRank, std::nullopt);
    EXPECT_EQ(hits[0].score, 1.0 / 62.0);
}

TEST_F(EntitySearchTest, ModesRunOnlyTheirLegs) {
    addEntity({.id = "lex", .name = "lex", .text = "grace hopper"});
    addEntity({.id = "vec", .name = "vec", .distance = 0.1F, .near = "grace hopper"});
    EXPECT_EQ(idsOf(search("grace hopper", 5, std::nullopt, Mode::lexical)), Names{"lex"});
    EXPECT_EQ(embedCalls(), 0u);
    EXPECT_EQ(idsOf(search("grace hopper", 5, std::nullopt, Mode::vector)), Names{"vec"});
    EXPECT_EQ(idsOf(search("grace hopper", 5)), (Names{"lex", "vec"})); // a tie: row order
    EXPECT_EQ(embedCalls(), 2u);
    EXPECT_TRUE(search("gh", 5, std::nullopt, Mode::lexical).empty());
    EXPECT_NO_THROW(search("grace OR \"hopper", 5, std::nullopt, Mode::lexical));
}

TEST_F(EntitySearchTest, TypeFilterComparesCanonicallyAndWithCase) {
    addEntity({.id = "p", .type = "person", .name = "p", .text = "shared words"});
    addEntity({.id = "o", .type = "organization", .name = "o", .text = "shared words"});
    addEntity({.id = "c", .type = "caf\xC3\xA9", .name = "c", .text = "shared words"});
    struct Case {
        std::optional<std::string> type;
        Names expected;
    };
    for (const auto& [type, expected] : std::vector<Case>{
             {std::nullopt, {"c", "o", "p"}},
             {"person", {"p"}},
             {"Person", {}},
             {"cafe\xCC\x81", {"c"}}, // decomposed é
             {"place", {}},
         }) {
        auto ids = idsOf(search("shared words", 10, type, Mode::lexical));
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, expected) << type.value_or("(none)");
    }
}

TEST_F(EntitySearchTest, EntityByTypeAndNameNormalisesTheNameOnly) {
    addEntity({.id = "e1", .type = "person", .name = "ada lovelace"});
    EXPECT_EQ(repository_->entityByTypeAndName("person", "  Ada   LOVELACE \n").value_or(Entity{}).id, "e1");
    EXPECT_EQ(repository_->entityByTypeAndName("person", "Ada\tLovelace").value_or(Entity{}).id, "e1");
    EXPECT_EQ(repository_->entityByTypeAndName("Person", "ada lovelace"), std::nullopt);
    EXPECT_EQ(repository_->entityByTypeAndName("person", "ada"), std::nullopt);
    EXPECT_EQ(repository_->entity("e2"), std::nullopt);
}

TEST_F(EntitySearchTest, FindEntityTriesNameThenAliasIndexThenAliasesAsNames) {
    addEntity({.id = "a", .name = "alan turing", .aliases = {"turing"}});
    addEntity({.id = "b", .name = "turing"}); // another type would not collide
    addEntity({.id = "c", .name = "charles babbage", .aliases = {"babbage"}});
    addEntity({.id = "d", .name = "difference engine"});
    addEntity({.id = "o", .type = "organization", .name = "bletchley park"});

    struct Case {
        std::string label;
        std::string name;
        Names aliases;
        std::optional<std::string> id;
        bool viaAlias;
    };
    for (const auto& [label, name, aliases, id, viaAlias] : std::vector<Case>{
             {"name wins over aliases", "alan turing", {"charles babbage"}, "a", false},
             {"alias index before aliases as names", "babbage", {"difference engine"}, "c", true},
             {"name before alias index", "turing", {}, "b", false},
             {"aliases as names in list order",
              "nobody",
              {"zzz", "difference engine", "alan turing"},
              "d",
              true},
             {"no stage finds it", "nobody", {"somebody"}, std::nullopt, false},
             {"other type's name", "bletchley park", {}, std::nullopt, false},
             {"not normalised here", "Alan Turing", {}, std::nullopt, false},
         }) {
        const auto match = find("person", name, aliases);
        EXPECT_EQ(idOf(match), id) << label;
        EXPECT_EQ(match.viaAlias, viaAlias) << label;
    }
    const auto match = find("person", "alan turing", {});
    ASSERT_TRUE(match.row);
    EXPECT_EQ(match.row->string("aliases_json"), "[\"turing\"]");
}

TEST_F(EntitySearchTest, FindEntitySeesTheCallersUncommittedWrites) {
    const auto match = repository_->transaction([&](MemoryRepository::Transaction& tx) {
        tx.run("INSERT INTO entities (id, type, name) VALUES ('n', 'person', 'new person')");
        return repository_->findEntity(tx, "person", "new person", {});
    });
    EXPECT_EQ(idOf(match), "n");
}

TEST_F(EntitySearchTest, RecentEntitiesByLastSeenDate) {
    addEntity({.id = "old", .name = "old", .lastSeenDate = "2024-01-02", .promoted = false});
    addEntity({.id = "new", .name = "new", .lastSeenDate = "2024-05-06"});
    addEntity({.id = "never", .name = "never"});
    addEntity({.id = "org", .type = "organization", .name = "org", .lastSeenDate = "2024-03-01"});

    const auto ids = [](const std::vector<Entity>& entities) {
        Names names;
        for (const auto& entity : entities) {
            names.push_back(entity.id);
        }
        return names;
    };
    EXPECT_EQ(ids(repository_->recentEntities(std::nullopt, 10)), (Names{"new", "org", "old", "never"}));
    EXPECT_EQ(ids(repository_->recentEntities(std::nullopt, 2)), (Names{"new", "org"}));
    EXPECT_EQ(ids(repository_->recentEntities("person", 10)), (Names{"new", "old", "never"}));
    EXPECT_TRUE(repository_->recentEntities(std::nullopt, 0).empty());
    EXPECT_EQ(repository_->recentEntities(std::nullopt, -1).size(), 4u);
}

TEST_F(EntitySearchTest, BumpRaisesEachHitOnceAndCountsTheSearch) {
    addEntity({.id = "a", .name = "a"});
    addEntity({.id = "b", .name = "b", .promoted = false});
    repository_->bumpEntityReferences({"a", "a", "b", "missing"});
    EXPECT_EQ(repository_->entity("a").value_or(Entity{}).referenceScore, 2.0);
    EXPECT_EQ(repository_->entity("b").value_or(Entity{}).referenceScore, 1.0);
    EXPECT_EQ(counter("retr_entities_w0"), 1);
    repository_->bumpEntityReferences({});
    EXPECT_EQ(counter("retr_entities_w0"), 2);
    EXPECT_EQ(counter("retr_events_w0"), std::nullopt);
}

} // namespace
} // namespace kelvor::testing
