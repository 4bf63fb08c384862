#include "repository/PipelineFixture.h"
#include "runtime/CancelledError.h"
#include "store/RepositoryError.h"

#include <thread>

namespace kelvor::testing {
namespace {

using nlohmann::json;

template <typename F> RepositoryError::Case repositoryErrorOf(F&& f) {
    try {
        f();
    } catch (const RepositoryError& error) {
        return error.which();
    }
    ADD_FAILURE() << "no RepositoryError";
    return RepositoryError::Case::inboxEventNotFound;
}

class EventPreparationTest : public PipelineFixture {};

TEST_F(EventPreparationTest, ExtractionsAreNormalisedAndNumberedWithoutGaps) {
    const std::int64_t id = enqueue("t", "2024-05-04T23:30:00Z");
    repo->recordEntityExtractions(
        id, {entity("person", "  "),
             json{{"type", "Person"},
                  {"name", "  Ada \t  LOVELACE \n"},
                  {"description", "  wrote notes  "},
                  {"aliases", json::array({"ada lovelace", "", 7, "Countess  of Lovelace", "ADA", "ada"})}},
             json{{"name", "no type"}}, entity(" Organization ", "Analytical Engine Society"),
             json::array({"not", "an object"})});

    const auto stored = repo->entityExtractions(id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].ordinal, 0);
    EXPECT_EQ(stored[0].type, "person");
    EXPECT_EQ(stored[0].name, "ada lovelace");
    EXPECT_EQ(stored[0].description, "wrote notes");
    EXPECT_EQ(stored[0].aliases, (std::vector<std::string>{"ada", "countess of lovelace"}));
    EXPECT_EQ(stored[0].seenDate, "2024-05-04");
    EXPECT_EQ(stored[1].ordinal, 1);
    EXPECT_EQ(stored[1].type, "organization");
    EXPECT_EQ(stored[1].name, "analytical engine society");

    const auto row = repo->inboxEvent(id).value();
    EXPECT_TRUE(row.doneEntityExtraction);
    EXPECT_FALSE(row.doneSummary);

    repo->recordEntityExtractions(id, {entity("interest", "Chess")});
    ASSERT_EQ(repo->entityExtractions(id).size(), 1u);
    EXPECT_EQ(repo->entityExtractions(id)[0].name, "chess");
}

TEST_F(EventPreparationTest, SummaryStageStoresTheLargeDataAndClearsTheError) {
    const std::int64_t id = enqueue();
    db->run("UPDATE raw_event_inbox SET last_error = 'old' WHERE id = ?", {SQLValue::integer(id)});
    repo->recordEventSummary(id, json{{"text", "the captured text"}});
    const auto row = repo->inboxEvent(id).value();
    EXPECT_TRUE(row.doneSummary);
    EXPECT_EQ(row.largeData, (json{{"text", "the captured text"}}));
    EXPECT_FALSE(row.lastError);
    EXPECT_EQ(row.finalizationState, "pending");
}

TEST_F(EventPreparationTest, StagesRefuseUnknownAndUnclaimedRowsAndHalfPreparedOnes) {
    EXPECT_EQ(repositoryErrorOf([&] { repo->recordEntityExtractions(99, {}); }),
              RepositoryError::Case::inboxEventNotFound);
    EXPECT_EQ(repositoryErrorOf([&] { repo->stageEntityIntents(99); }),
              RepositoryError::Case::inboxEventNotFound);
    EXPECT_EQ(repositoryErrorOf([&] { repo->prepareInboxEvent(99); }),
              RepositoryError::Case::inboxEventNotFound);

    const std::int64_t id = enqueue();
    EXPECT_EQ(repositoryErrorOf([&] { repo->stageEntityIntents(id); }),
              RepositoryError::Case::inboxEventNotClaimed);
    claim();
    EXPECT_TRUE(repo->stageEntityIntents(id).empty()); // no extractions
    repo->recordEventSummary(id, json::object());
    EXPECT_EQ(repositoryErrorOf([&] { repo->prepareInboxEvent(id); }),
              RepositoryError::Case::inboxEventNotFullyPrepared);
}

TEST_F(EventPreparationTest, PreparingTwiceKeepsTheEventIntent) {
    const std::int64_t id = enqueue();
    claim();
    prepare(id, {});
    repo->projectEvent(id, blobOf("t"), "text");
    db->run("UPDATE raw_event_inbox SET finalization_state = 'pending' WHERE id = ?",
            {SQLValue::integer(id)});
    repo->prepareInboxEvent(id);
    EXPECT_EQ(state(id), "prepared");
    EXPECT_EQ(count("event_write_intents", "projection_ready = 1 AND searchable_text = 'text'"), 1);
}

TEST_F(EventPreparationTest, DescriptionIsMergedOnlyWhenBothAreNonEmpty) {
    const std::int64_t first = enqueue("a");
    const std::int64_t second = enqueue("b");
    const std::int64_t third = enqueue("c");
    const std::int64_t fourth = enqueue("d");
    claim();

    prepare(first, {entity("person", "Grace", "")});
    prepare(second, {entity("person", "Grace", "admiral")}); // current empty: incoming, no model
    EXPECT_EQ(generateCalls(), 0u);
    prepare(third, {entity("person", "Grace", "")}); // incoming empty: current stays, no model
    EXPECT_EQ(generateCalls(), 0u);
    EXPECT_EQ(intents().at(0).description, "admiral");

    repo->setUserProfile("I write compilers.");
    backend->scriptReply("Admiral who wrote COBOL.");
    prepare(fourth, {entity("person", "Grace", "wrote COBOL")});
    ASSERT_EQ(generateCalls(), 1u);
    const auto prompt = backend->calls(FakeLLMCall::Kind::generate).at(0).options->messages.at(0).content;
    EXPECT_NE(prompt.find("I write compilers."), std::string::npos);
    EXPECT_NE(prompt.find("Existing description:\nadmiral"), std::string::npos);
    const auto all = intents();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].description, "Admiral who wrote COBOL.");
    EXPECT_EQ(all[0].sourceInboxIDs, (std::vector<std::int64_t>{first, second, third, fourth}));
}

// The merge runs between the draft's and the stage's transactions: other
// repository work, writes included, goes on meanwhile.
TEST_F(EventPreparationTest, TheRepositoryIsFreeWhileADescriptionIsMerged) {
    const std::int64_t first = enqueue("a");
    const std::int64_t second = enqueue("b");
    claim();
    prepare(first, {entity("person", "Grace", "admiral")});
    repo->recordEventSummary(second, json::object());
    repo->recordEntityExtractions(second, {entity("person", "Grace", "wrote COBOL")});

    backend->blockCalls();
    std::jthread staging([&] { repo->stageEntityIntents(second); });
    backend->awaitBlockedCalls(1);
    EXPECT_EQ(repo->setUserProfile("written meanwhile"), "written meanwhile");
    EXPECT_EQ(intents().at(0).description, "admiral");
    backend->releaseCalls();
    staging.join();
    EXPECT_EQ(intents().at(0).sourceInboxIDs, (std::vector<std::int64_t>{first, second}));
}

// A run stopped between two extractions of one row (here by a cancelled merge)
// stages the rest on resume instead of treating the row as done.
TEST_F(EventPreparationTest, ResumedStagingStagesTheExtractionsLeftOver) {
    const std::int64_t earlier = enqueue("earlier");
    const std::int64_t id = enqueue("row");
    claim();
    prepare(earlier, {entity("person", "Linus", "kernel")});
    repo->recordEventSummary(id, json::object());
    repo->recordEntityExtractions(id, {entity("interest", "Kernels"), entity("person", "Linus", "git"),
                                       entity("location", "Helsinki")});

    backend->failCalls(std::make_exception_ptr(CancelledError()));
    EXPECT_THROW(repo->stageEntityIntents(id), CancelledError);
    EXPECT_TRUE(repo->inboxHasStagedEntityIntents(id));
    backend->clearFailure();

    backend->scriptReply("Linus wrote the kernel and git.");
    const auto staged = repo->stageEntityIntents(id);
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].name, "linus");
    EXPECT_EQ(staged[0].description, "Linus wrote the kernel and git.");
    EXPECT_EQ(staged[1].name, "helsinki");

    EXPECT_TRUE(repo->stageEntityIntents(id).empty()); // all staged now
    EXPECT_EQ(count("entity_write_intents"), 3);
}

TEST_F(EventPreparationTest, ADuplicateMentionInOneEventIsMergedIn) {
    const std::int64_t id = enqueue();
    claim();
    backend->scriptReply("merged");
    const auto staged = prepare(id, {entity("person", "Ken", "unix"), entity("person", "ken", "c")});
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].intentID, staged[1].intentID);
    EXPECT_EQ(intents().at(0).description, "merged");
}

TEST_F(EventPreparationTest, ProjectionMarksRowsAndIntentsReadyOnce) {
    const std::int64_t id = enqueue("row");
    const std::string batch = claim();
    prepare(id, {entity("person", "Barbara")});
    ASSERT_EQ(repo->inboxEventsAwaitingProjection(batch, 10).size(), 1u);
    EXPECT_TRUE(repo->inboxEventsAwaitingProjection(std::string("other"), 10).empty());
    EXPECT_EQ(repo->inboxEventsAwaitingProjection(std::nullopt, 10).size(), 1u);

    repo->projectEvent(id, blobOf("row"), "row text");
    EXPECT_EQ(state(id), "projected");
    EXPECT_TRUE(repo->inboxEventsAwaitingProjection(batch, 10).empty());

    const auto intent = repo->entityIntentsAwaitingProjection(batch, 10).at(0);
    repo->projectEntityIntent(intent.intentID, blobOf("first"), "first");
    repo->projectEntityIntent(intent.intentID, blobOf("second"), "second"); // already ready: unchanged
    repo->projectEntityIntent("unknown", blobOf("x"), "x");
    EXPECT_EQ(intents().at(0).searchableText, "first");
    EXPECT_TRUE(repo->entityIntentsAwaitingProjection(std::nullopt, 10).empty());
}

// vec0 refuses a blob of another width at finalisation, every time: projection
// refuses it instead and parks the row, so the batch can move on.
TEST_F(EventPreparationTest, AnEmbeddingOfTheWrongWidthParksItsRow) {
    const std::int64_t bad = enqueue("bad");
    const std::int64_t good = enqueue("good");
    const std::string batch = claim();
    prepare(bad, {entity("person", "Only Bad")});
    prepare(good, {entity("person", "Good")});

    EXPECT_THROW(repo->projectEvent(bad, Blob(2559 * sizeof(float)), "bad"), std::invalid_argument);
    EXPECT_EQ(state(bad), "failed");
    EXPECT_NE(repo->inboxEvent(bad)->lastError->find("10240 bytes"), std::string::npos);
    EXPECT_EQ(count("entity_write_intents", "name = 'only bad'"), 0);

    const auto intent = repo->entityIntentsAwaitingProjection(batch, 10).at(0);
    EXPECT_THROW(repo->projectEntityIntent(intent.intentID, Blob{1, 2, 3}, "x"), std::invalid_argument);
    EXPECT_EQ(state(good), "failed");
    EXPECT_EQ(count("entity_write_intents"), 0);
}

} // namespace
} // namespace kelvor::testing
