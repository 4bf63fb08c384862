#include "repository/PipelineFixture.h"
#include "store/RepositoryError.h"

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class BatchFinalisationTest : public PipelineFixture {
protected:
    // Makes every finalisation fail until undone, as a fault inside the transaction would.
    void breakFinalisation() {
        db->execute("CREATE TEMP TRIGGER refuse_events BEFORE INSERT ON raw_events\n"
                    "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
    }
    void mendFinalisation() { db->execute("DROP TRIGGER refuse_events"); }

    std::int64_t links(const std::string& entityName) {
        return count("event_entities",
                     "entity_id = (SELECT id FROM entities WHERE name = '" + entityName + "')");
    }
};

TEST_F(BatchFinalisationTest, EmptyWorkTouchesNothing) {
    // A transaction of its own would fail here: one is already open.
    db->execute("BEGIN");
    EXPECT_EQ(repo->finalizeProjectedWork({}, {}), FinalizeResult{});
    db->execute("ROLLBACK");
}

TEST_F(BatchFinalisationTest, ABatchLandsWholeWithEventsEntitiesLinksAndNoStaging) {
    const std::int64_t a = enqueue("first", "2024-05-06T08:00:00Z");
    const std::int64_t b = enqueue("second", "no date");
    const std::string batch = claim();
    prepare(a, {entity("person", "Ada"), entity("interest", "Looms")});
    prepare(b, {entity("person", "ada")});
    projectAll(batch);

    const auto work = repo->batchProjectionStatus(batch, 0);
    EXPECT_EQ(work.inboxIDs, (Ids{a, b}));
    EXPECT_EQ(work.intentIDs.size(), 2u);
    EXPECT_EQ(repo->finalizeProjectedWork(work.inboxIDs, work.intentIDs), (FinalizeResult{2, 2, 0}));

    EXPECT_EQ(count("raw_events"), 2);
    EXPECT_EQ(count("raw_events", "created_at = '2024-05-06T10:00:00Z' AND reference_score = 1.0"), 2);
    EXPECT_EQ(count("vec_raw_events", "occurred_day = 20240506"), 1);
    EXPECT_EQ(count("vec_raw_events", "occurred_day = 0"), 1);
    EXPECT_EQ(count("fts_raw_events"), 2);
    EXPECT_EQ(links("ada"), 2);
    EXPECT_EQ(links("looms"), 1);
    EXPECT_EQ(count("event_entities", "extracted_name = 'ada' AND extracted_type = 'person'"), 2);
    for (const char* staging : {"raw_event_inbox", "event_entity_extractions", "event_write_intents",
                                "entity_write_intents", "event_pipeline_attempts"}) {
        EXPECT_EQ(count(staging), 0) << staging;
    }
}

TEST_F(BatchFinalisationTest, UnfinishedWorkIsRefusedAndNothingIsWritten) {
    const std::int64_t a = enqueue("a");
    const std::int64_t b = enqueue("b");
    const std::string batch = claim();
    prepare(a, {entity("person", "Ada")});
    prepare(b, {});
    repo->projectEvent(a, blobOf("a"), "a");

    EXPECT_EQ(repo->batchProjectionStatus(batch, 0), MemoryRepository::ReadyWork{}); // b still prepared
    const auto intent = repo->entityIntentsAwaitingProjection(batch, 10).at(0).intentID;
    EXPECT_THROW(repo->finalizeProjectedWork({a, b}, {}), RepositoryError);
    repo->projectEvent(b, blobOf("b"), "b");
    try {
        repo->finalizeProjectedWork({a, b}, {intent});
        ADD_FAILURE() << "finalised an intent that is not projected";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error.which(), RepositoryError::Case::notAllEntityIntentsProjected);
    }
    EXPECT_EQ(count("raw_events"), 0);
    EXPECT_EQ(count("entities"), 0);
    EXPECT_EQ(count("raw_event_inbox"), 2);
}

TEST_F(BatchFinalisationTest, AnIntentForAnEntityDeletedAfterStagingIsDropped) {
    db->run("INSERT INTO entities (id, type, name) VALUES ('GONE', 'person', 'ghost')");
    const std::int64_t a = enqueue("a");
    const std::string batch = claim();
    prepare(a, {entity("person", "Ghost"), entity("person", "New One")});
    db->run("DELETE FROM entities WHERE id = 'GONE'");
    projectAll(batch);
    EXPECT_EQ(finalizeBatch(batch), (FinalizeResult{1, 1, 1}));
    EXPECT_EQ(count("entities"), 1);
    EXPECT_EQ(count("entity_write_intents"), 0);
}

TEST_F(BatchFinalisationTest, AnEntityIsPromotedWithItsFifthLinkedEvent) {
    db->run("INSERT INTO entities (id, type, name, reference_score, promoted_at) "
            "VALUES ('P', 'person', 'promoted', 7.0, '2024-01-01 00:00:00')");
    const auto fileBatch = [&](int events, const std::vector<json>& entities) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < events; ++i) {
            ids.push_back(enqueue("e" + std::to_string(i)));
        }
        const std::string batch = claim();
        for (const std::int64_t id : ids) {
            prepare(id, entities);
        }
        projectAll(batch);
        finalizeBatch(batch);
    };
    fileBatch(4, {entity("person", "Quinn"), entity("person", "Promoted")});
    EXPECT_EQ(count("entities", "name = 'quinn' AND promoted_at IS NULL AND reference_score = 0.0"), 1);
    fileBatch(1, {entity("person", "Quinn"), entity("person", "Promoted")});
    EXPECT_EQ(count("entities", "name = 'quinn' AND promoted_at IS NOT NULL AND reference_score = 1.0"), 1);
    EXPECT_EQ(count("entities", "name = 'promoted' AND reference_score = 7.0"), 1);
}

TEST_F(BatchFinalisationTest, ABatchWaitsForAnIntentThatNamesALiveRowElsewhere) {
    const std::int64_t a = enqueue("a");
    const std::int64_t outside = enqueue("outside");
    const std::string batch = claim();
    db->run("UPDATE raw_event_inbox SET processing_batch_id = 'OTHER' WHERE id = ?",
            {SQLValue::integer(outside)});
    prepare(a, {entity("person", "Shared")});
    projectAll(batch);
    db->run("UPDATE entity_write_intents SET source_inbox_ids_json = ?", {json(Ids{a, outside}).dump()});
    EXPECT_EQ(repo->batchProjectionStatus(batch, 0), MemoryRepository::ReadyWork{});

    // A source that is gone no longer holds the batch back.
    repo->deleteInboxEvent(outside);
    EXPECT_EQ(repo->batchProjectionStatus(batch, 0).inboxIDs, (Ids{a}));
}

// A row parked after intents naming it were staged leaves its batch: its id leaves
// those intents, an intent left without a source goes, and the rest of the batch lands.
TEST_F(BatchFinalisationTest, ParkingARowReleasesItsBatch) {
    const std::int64_t a = enqueue("a");
    const std::int64_t b = enqueue("b");
    const std::string batch = claim();
    prepare(a, {entity("person", "Shared")});
    repo->recordEventSummary(b, json::object());
    repo->recordEntityExtractions(b, {entity("person", "Shared"), entity("person", "Only B")});
    repo->stageEntityIntents(b);
    repo->markInboxEventFailed(b, "preparation failed");

    const auto remaining = intents();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].name, "shared");
    EXPECT_EQ(remaining[0].sourceInboxIDs, (Ids{a}));

    projectAll(batch);
    EXPECT_EQ(finalizeBatch(batch), (FinalizeResult{1, 1, 0}));
    EXPECT_EQ(count("raw_event_inbox"), 1);
    EXPECT_EQ(state(b), "failed");
}

TEST_F(BatchFinalisationTest, ParkedRowsDoNotCountForReadiness) {
    const std::int64_t a = enqueue("a");
    const std::int64_t b = enqueue("b");
    const std::string batch = claim();
    prepare(a, {});
    projectAll(batch);
    // Parked by an older path that kept the batch id.
    db->run("UPDATE raw_event_inbox SET finalization_state = 'failed' WHERE id = ?", {SQLValue::integer(b)});
    EXPECT_EQ(repo->batchProjectionStatus(batch, 0).inboxIDs, (Ids{a}));
}

TEST_F(BatchFinalisationTest, ThreeFailedFinalisationsParkTheBatch) {
    const std::int64_t a = enqueue("a");
    const std::int64_t b = enqueue("b");
    const std::string batch = claim();
    prepare(a, {entity("person", "Ada")});
    prepare(b, {});
    projectAll(batch);
    const auto work = repo->batchProjectionStatus(batch, 0);

    breakFinalisation();
    for (std::int64_t attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_THROW(repo->finalizeProjectedWork(work.inboxIDs, work.intentIDs), DatabaseError);
        if (attempt < 3) {
            EXPECT_EQ(repo->pipelineAttempts(a, "finalize"), attempt);
            EXPECT_EQ(state(a), "projected");
        }
    }
    EXPECT_EQ(state(a), "failed");
    EXPECT_EQ(state(b), "failed");
    EXPECT_NE(repo->inboxEvent(a)->lastError->find("disk on fire"), std::string::npos);
    EXPECT_EQ(count("entity_write_intents"), 0);
    mendFinalisation();
    EXPECT_FALSE(repo->claimInboxBatch(20)); // nothing left to claim
}

// Attempts that never returned (a crash inside the transaction) are counted
// before they start, so a crash loop ends too.
TEST_F(BatchFinalisationTest, AttemptsThatNeverReturnedCount) {
    const std::int64_t a = enqueue("a");
    const std::string batch = claim();
    prepare(a, {});
    projectAll(batch);
    for (int crash = 0; crash < 3; ++crash) {
        repo->bumpPipelineAttempt(a, "finalize");
    }
    EXPECT_EQ(finalizeBatch(batch), FinalizeResult{});
    EXPECT_EQ(state(a), "failed");
    EXPECT_EQ(count("raw_events"), 0);
}

TEST_F(BatchFinalisationTest, AFailureBeforeTheLimitLeavesTheBatchToResume) {
    const std::int64_t a = enqueue("a");
    const std::string batch = claim();
    prepare(a, {entity("person", "Ada")});
    projectAll(batch);
    breakFinalisation();
    EXPECT_THROW(finalizeBatch(batch), DatabaseError);
    mendFinalisation();
    const auto resumed = repo->claimInboxBatch(20).value();
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(finalizeBatch(resumed.batchID), (FinalizeResult{1, 1, 0}));
    EXPECT_EQ(count("event_pipeline_attempts"), 0);
}

TEST_F(BatchFinalisationTest, AttemptCountsAreKeptPerRowAndKind) {
    const std::int64_t a = enqueue("a");
    EXPECT_EQ(repo->pipelineAttempts(a, "process"), 0);
    EXPECT_EQ(repo->bumpPipelineAttempt(a, "process"), 1);
    EXPECT_EQ(repo->bumpPipelineAttempt(a, "process"), 2);
    EXPECT_EQ(repo->bumpPipelineAttempt(a, "finalize"), 1);
    repo->clearPipelineAttempts(a, "process");
    EXPECT_EQ(repo->pipelineAttempts(a, "process"), 0);
    EXPECT_EQ(repo->pipelineAttempts(a, "finalize"), 1);
    EXPECT_THROW(repo->bumpPipelineAttempt(999, "process"), DatabaseError);
    repo->deleteInboxEvent(a);
    EXPECT_EQ(count("event_pipeline_attempts"), 0);
}

TEST_F(BatchFinalisationTest, ReadinessAcrossTheInboxDropsRowsTiedToUnreadyIntents) {
    const std::int64_t a = enqueue("a");
    const std::int64_t b = enqueue("b");
    const std::int64_t c = enqueue("c");
    const std::string batch = claim();
    prepare(a, {entity("person", "Tied")});
    prepare(b, {entity("person", "Tied"), entity("person", "Chain")});
    prepare(c, {entity("person", "Chain")});
    for (const std::int64_t id : {a, b, c}) {
        repo->projectEvent(id, blobOf("x"), "x");
    }
    // "tied" (sources a, b) is not ready: a and b go, and with b the ready "chain"
    // intent (sources b, c) is no longer inside, so c goes too.
    const auto chain = repo->entityIntentsAwaitingProjection(batch, 10);
    for (const auto& intent : chain) {
        if (intent.name == "chain") {
            repo->projectEntityIntent(intent.intentID, blobOf("chain"), "chain");
        }
    }
    EXPECT_EQ(repo->batchProjectionStatus(std::nullopt, 10), MemoryRepository::ReadyWork{});
    projectAll(batch);
    const auto work = repo->batchProjectionStatus(std::nullopt, 10);
    EXPECT_EQ(work.inboxIDs, (Ids{a, b, c}));
    EXPECT_EQ(work.intentIDs.size(), 2u);
}

} // namespace
} // namespace kelvor::testing
