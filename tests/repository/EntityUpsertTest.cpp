#include "repository/PipelineFixture.h"
#include "store/RepositoryError.h"

#include <thread>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class EntityUpsertTest : public PipelineFixture {};

TEST_F(EntityUpsertTest, ANewEntityIsStoredNormalisedAndIncubating) {
    const auto stored = repo->upsertEntity("Person", "  Ada   LOVELACE ", "wrote notes",
                                           Strings{"  ", "ADA", "ada lovelace", "Countess"},
                                           json{{"url", "https://example.org"}}, std::string("2024-05-01"));
    EXPECT_EQ(stored.type, "Person"); // the type is kept as given
    EXPECT_EQ(stored.name, "ada lovelace");
    EXPECT_EQ(stored.aliases, (Strings{"ada", "countess"}));
    EXPECT_EQ(stored.metadata, (json{{"url", "https://example.org"}}));
    EXPECT_EQ(stored.firstSeenDate, "2024-05-01");
    EXPECT_EQ(stored.lastSeenDate, "2024-05-01");
    EXPECT_EQ(stored.referenceScore, 0.0);
    EXPECT_EQ(count("entities", "promoted_at IS NULL AND created_at = '2024-05-06T10:00:00Z'"), 1);
    EXPECT_EQ(count("vec_entities"), 1);
    EXPECT_EQ(count("entity_aliases", "type = 'Person'"), 2);
    EXPECT_EQ(count("fts_entities", "searchable_text LIKE '%example.org%'"), 1);
    EXPECT_EQ(generateCalls(), 0u);

    const auto today = repo->upsertEntity("Person", "Someone", "");
    EXPECT_EQ(today.firstSeenDate, "2024-05-06");
}

TEST_F(EntityUpsertTest, AMatchedEntityIsUpdatedWithMergedValues) {
    // Keeps the vector table from emptying, which would make each upsert build a new chunk.
    repo->upsertEntity("organization", "bystander", "");
    const auto first =
        repo->upsertEntity("person", "Robert", "a friend", Strings{"bob"},
                           json{{"email", "old@x"}, {"phone", "1"}}, std::string("2024-05-10"));
    repo->setUserProfile("I am the user.");
    backend->scriptReply("  A friend who plays chess.\n");
    const auto second = repo->upsertEntity("person", "Bob", "plays chess", Strings{"Bobby"},
                                           json{{"email", "new@x"}}, std::string("2024-05-01"));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.name, "robert");
    EXPECT_EQ(second.description, "A friend who plays chess.");
    EXPECT_EQ(second.aliases, (Strings{"bob", "bobby"})); // found through "bob": kept once
    EXPECT_EQ(second.metadata, (json{{"email", "new@x"}, {"phone", "1"}}));
    EXPECT_EQ(second.firstSeenDate, "2024-05-10");
    EXPECT_EQ(second.lastSeenDate, "2024-05-10"); // the later date stays
    ASSERT_EQ(generateCalls(), 1u);
    EXPECT_NE(
        backend->calls(FakeLLMCall::Kind::generate)[0].options->messages.at(0).content.find("I am the user."),
        std::string::npos);
    EXPECT_EQ(count("entities", "type = 'person'"), 1);

    // An empty description keeps the stored one without asking the model.
    const auto third = repo->upsertEntity("person", "robert", "");
    EXPECT_EQ(third.description, "A friend who plays chess.");
    EXPECT_EQ(generateCalls(), 1u);

    // A blank reply does not wipe what is stored: the two descriptions are joined.
    backend->scriptReply("   ");
    const auto fourth = repo->upsertEntity("person", "robert", "moved to Oslo");
    EXPECT_EQ(fourth.description, "A friend who plays chess. moved to Oslo");
}

TEST_F(EntityUpsertTest, AFailedEmbeddingWritesNothing) {
    backend->failCalls(std::make_exception_ptr(std::runtime_error("no embedding model")));
    EXPECT_THROW(repo->upsertEntity("person", "ada", "x"), std::runtime_error);
    EXPECT_EQ(count("entities"), 0);
}

// The repository is free while the embedding is computed; an entity deleted in
// that time is not brought back.
TEST_F(EntityUpsertTest, AnEntityDeletedDuringTheEmbeddingIsNotWritten) {
    const auto stored = repo->upsertEntity("person", "ada", "");
    backend->blockCalls();
    std::optional<RepositoryError> failure;
    std::jthread upsert([&] {
        try {
            repo->upsertEntity("person", "ada", "");
        } catch (const RepositoryError& error) {
            failure = error;
        }
    });
    backend->awaitBlockedCalls(1);
    EXPECT_TRUE(repo->deleteEntity(stored.id));
    backend->releaseCalls();
    upsert.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, RepositoryError::inboxEventNotFound(0));
    EXPECT_EQ(count("entities"), 0);
}

} // namespace
} // namespace kelvor::testing
