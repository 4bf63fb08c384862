#include "repository/RepositoryFixture.h"
#include "store/RepositoryError.h"

#include <algorithm>
#include <set>

namespace kelvor::testing {
namespace {

using nlohmann::json;

bool isUpperCaseUuid(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

class MemoryRepositoryInboxTest : public RepositoryFixture {
protected:
    std::int64_t enqueue(const std::string& title = "t") {
        return repo
            ->enqueueInboxEvent("App", "2024-05-06T09:00:00Z", title, std::nullopt, json::object(),
                                json::object())
            .id;
    }

    // Makes the queue order differ from the id order.
    void setCreatedAt(std::int64_t id, const std::string& createdAt) {
        db->run("UPDATE raw_event_inbox SET created_at = ? WHERE id = ?", {createdAt, SQLValue::integer(id)});
    }

    std::optional<std::string> batchOf(std::int64_t id) { return repo->inboxEvent(id)->processingBatchID; }
};

TEST_F(MemoryRepositoryInboxTest, EnqueueStoresThePendingRow) {
    const RawEventInbox stored =
        repo->enqueueInboxEvent("Safari", "2024-05-06T09:00:00Z", "Docs", std::nullopt,
                                json{{"url", "https://example.org"}, {"n", 2}}, json{{"text", "body"}});
    EXPECT_GT(stored.id, 0);
    EXPECT_EQ(stored.appName, "Safari");
    EXPECT_EQ(stored.occurredAt, "2024-05-06T09:00:00Z");
    EXPECT_EQ(stored.title, "Docs");
    EXPECT_EQ(stored.category, "browse");
    EXPECT_EQ(stored.criticalData, (json{{"url", "https://example.org"}, {"n", 2}}));
    EXPECT_EQ(stored.largeData, (json{{"text", "body"}}));
    EXPECT_FALSE(stored.doneSummary);
    EXPECT_FALSE(stored.doneEntityExtraction);
    EXPECT_EQ(stored.finalizationState, "pending");
    EXPECT_EQ(stored.processingBatchID, std::nullopt);
    EXPECT_EQ(stored.claimedAt, std::nullopt);
    EXPECT_FALSE(stored.createdAt.empty());
    EXPECT_EQ(repo->inboxEvent(stored.id), stored);

    const RawEventInbox empty =
        repo->enqueueInboxEvent("A", "o", "t", std::string(), json::object(), json::object());
    EXPECT_EQ(empty.category, "");
    EXPECT_EQ(db->scalar("SELECT critical_data_json || large_data_json FROM raw_event_inbox WHERE id = ?",
                         {SQLValue::integer(empty.id)}),
              SQLValue::text("{}{}"));
    EXPECT_EQ(repo->inboxEvent(9999), std::nullopt);
}

TEST_F(MemoryRepositoryInboxTest, EnqueueRefusesNonObjectDataAndInsertsNothing) {
    EXPECT_THROW(repo->enqueueInboxEvent("A", "o", "t", std::nullopt, json::array({1}), json::object()),
                 std::invalid_argument);
    EXPECT_EQ(repo->countInboxEvents(), 0);
}

TEST_F(MemoryRepositoryInboxTest, ClaimFormsABatchOfTheOldestPendingRows) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) {
        ids.push_back(enqueue("e" + std::to_string(i)));
    }
    // The last ten rows are the oldest by queue time; two of them tie.
    for (int i = 20; i < 30; ++i) {
        setCreatedAt(ids[i], "2024-05-01 00:00:0" + std::to_string(std::min(i - 20, 8)));
    }
    const auto claim = repo->claimInboxBatch(20);
    ASSERT_TRUE(claim.has_value());
    EXPECT_FALSE(claim->resumed);
    EXPECT_EQ(claim->size, 20);
    EXPECT_EQ(claim->claimedAt, "2024-05-06T10:00:00Z");
    EXPECT_TRUE(isUpperCaseUuid(claim->batchID)) << claim->batchID;
    std::vector<std::int64_t> expected(ids.begin() + 20, ids.end());
    expected.insert(expected.end(), ids.begin(), ids.begin() + 10);
    EXPECT_EQ(claim->inboxIDs, expected);
    EXPECT_EQ(count("raw_event_inbox",
                    "processing_batch_id = '" + claim->batchID + "' AND claimed_at = '2024-05-06T10:00:00Z'"),
              20);
    EXPECT_EQ(count("raw_event_inbox", "processing_batch_id IS NULL"), 10);
}

TEST_F(MemoryRepositoryInboxTest, SecondClaimResumesTheOpenBatch) {
    for (int i = 0; i < 5; ++i) {
        enqueue();
    }
    const auto first = repo->claimInboxBatch(3);
    ASSERT_TRUE(first);
    // The pipeline got part of the way through before it stopped.
    db->run("UPDATE raw_event_inbox SET finalization_state = 'projected' WHERE id = ?",
            {SQLValue::integer(first->inboxIDs[0])});
    db->run("UPDATE raw_event_inbox SET finalization_state = 'prepared' WHERE id = ?",
            {SQLValue::integer(first->inboxIDs[1])});
    clock->advance(std::chrono::minutes(20));

    const auto again = repo->claimInboxBatch(1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->resumed);
    EXPECT_EQ(again->batchID, first->batchID);
    EXPECT_EQ(again->claimedAt, first->claimedAt);
    EXPECT_EQ(again->inboxIDs, first->inboxIDs);
    EXPECT_EQ(again->size, 3);
    EXPECT_EQ(count("raw_event_inbox", "processing_batch_id IS NULL"), 2);

    EXPECT_EQ(repo->pendingInboxEventsOfBatch(first->batchID).size(), 1U);
    EXPECT_EQ(repo->pendingInboxEventsOfBatch(first->batchID).front().id, first->inboxIDs[2]);
}

TEST_F(MemoryRepositoryInboxTest, OldestOfTwoOpenBatchesIsResumed) {
    const auto a = enqueue();
    const auto b = enqueue();
    const auto c = enqueue();
    db->run("UPDATE raw_event_inbox SET processing_batch_id = 'B', claimed_at = '2024-05-06T08:00:00Z' WHERE "
            "id = ?",
            {SQLValue::integer(a)});
    db->run("UPDATE raw_event_inbox SET processing_batch_id = 'A', claimed_at = '2024-05-06T09:00:00Z' WHERE "
            "id = ?",
            {SQLValue::integer(b)});
    EXPECT_EQ(repo->claimInboxBatch(20)->batchID, "B");

    db->run("UPDATE raw_event_inbox SET claimed_at = '2024-05-06T09:00:00Z' WHERE id = ?",
            {SQLValue::integer(a)});
    const auto tie = repo->claimInboxBatch(20);
    EXPECT_EQ(tie->batchID, "A");
    EXPECT_EQ(tie->inboxIDs, std::vector<std::int64_t>{b});
    EXPECT_EQ(batchOf(c), std::nullopt);
}

TEST_F(MemoryRepositoryInboxTest, ParkingFailsTheRowAndTheBatchMovesOn) {
    for (int i = 0; i < 3; ++i) {
        enqueue();
    }
    const auto claim = repo->claimInboxBatch(20);
    ASSERT_TRUE(claim);
    const std::int64_t parked = claim->inboxIDs[1];

    repo->markInboxEventFailed(parked, std::string(5000, 'x'));
    const auto row = repo->inboxEvent(parked);
    EXPECT_EQ(row->finalizationState, "failed");
    EXPECT_EQ(row->lastError, std::string(2000, 'x'));
    EXPECT_EQ(row->processingBatchID, std::nullopt);
    EXPECT_EQ(row->claimedAt, std::nullopt);

    const auto resumed = repo->claimInboxBatch(20);
    EXPECT_TRUE(resumed->resumed);
    EXPECT_EQ(resumed->inboxIDs, (std::vector<std::int64_t>{claim->inboxIDs[0], claim->inboxIDs[2]}));
    EXPECT_EQ(resumed->size, 2);

    // Once every row is parked the batch has ended and nothing pending is left.
    repo->markInboxEventFailed(claim->inboxIDs[0], "boom");
    repo->markInboxEventFailed(claim->inboxIDs[2], "boom");
    EXPECT_EQ(repo->claimInboxBatch(20), std::nullopt);
    EXPECT_EQ(repo->countInboxEvents(), 3);
    // Parked rows wait for nothing, so they do not age the inbox.
    EXPECT_EQ(repo->oldestInboxAgeSeconds(), std::nullopt);

    // Unknown ids change nothing and do not fail.
    EXPECT_NO_THROW(repo->markInboxEventFailed(9999, "x"));
    EXPECT_NO_THROW(repo->deleteInboxEvent(9999));
}

TEST_F(MemoryRepositoryInboxTest, ParkingCutsTheMessageAtWholeCharacters) {
    const auto id = enqueue();
    // "e" with a combining accent is one character of three bytes.
    std::string message;
    for (int i = 0; i < 2001; ++i) {
        message += "e\u0301";
    }
    repo->markInboxEventFailed(id, message);
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        expected += "e\u0301";
    }
    EXPECT_EQ(repo->inboxEvent(id)->lastError, expected);

    repo->markInboxEventFailed(id, "short");
    EXPECT_EQ(repo->inboxEvent(id)->lastError, "short");
}

TEST_F(MemoryRepositoryInboxTest, ClaimReleasesParkedRowsThatStillCarryABatch) {
    const auto a = enqueue();
    db->run("UPDATE raw_event_inbox SET finalization_state = 'failed', processing_batch_id = 'OLD',"
            " claimed_at = '2024-05-01T00:00:00Z' WHERE id = ?",
            {SQLValue::integer(a)});

    // A refused limit touches nothing.
    EXPECT_EQ(repo->claimInboxBatch(0), std::nullopt);
    EXPECT_EQ(repo->claimInboxBatch(-5), std::nullopt);
    EXPECT_EQ(batchOf(a), "OLD");

    EXPECT_EQ(repo->claimInboxBatch(20), std::nullopt);
    EXPECT_EQ(batchOf(a), std::nullopt);
    EXPECT_EQ(repo->inboxEvent(a)->claimedAt, std::nullopt);
    EXPECT_EQ(repo->inboxEvent(a)->finalizationState, "failed");
}

TEST_F(MemoryRepositoryInboxTest, FailedClaimRollsBackTheRelease) {
    const auto parked = enqueue();
    enqueue();
    db->run(
        "UPDATE raw_event_inbox SET finalization_state = 'failed', processing_batch_id = 'OLD' WHERE id = ?",
        {SQLValue::integer(parked)});
    db->execute("CREATE TEMP TRIGGER refuse_stamp BEFORE UPDATE OF processing_batch_id ON raw_event_inbox\n"
                "WHEN NEW.processing_batch_id IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(repo->claimInboxBatch(20), DatabaseError);
    EXPECT_EQ(batchOf(parked), "OLD");
    EXPECT_EQ(count("raw_event_inbox", "processing_batch_id IS NOT NULL"), 1);
}

TEST_F(MemoryRepositoryInboxTest, EnqueueThatCannotReadItsRowBackFails) {
    db->execute("CREATE TEMP TRIGGER vanish AFTER INSERT ON raw_event_inbox\n"
                "BEGIN DELETE FROM raw_event_inbox WHERE id = NEW.id; END");
    try {
        enqueue();
        ADD_FAILURE() << "enqueue succeeded";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error.which(), RepositoryError::Case::inboxEventNotFound);
        EXPECT_EQ(std::string(error.what()).rfind("inbox event not found: ", 0), 0U);
    }
    db->execute("DROP TRIGGER vanish");
    EXPECT_EQ(repo->countInboxEvents(), 0);
}

TEST_F(MemoryRepositoryInboxTest, EmptyInbox) {
    EXPECT_EQ(repo->claimInboxBatch(20), std::nullopt);
    EXPECT_EQ(repo->countInboxEvents(), 0);
    EXPECT_EQ(repo->oldestInboxAgeSeconds(), std::nullopt);
}

TEST_F(MemoryRepositoryInboxTest, OldestAgeCountsFromTheOldestRow) {
    const auto a = enqueue();
    enqueue();
    db->run("UPDATE raw_event_inbox SET created_at = datetime('now', '-1 hour') WHERE id = ?",
            {SQLValue::integer(a)});
    const auto age = repo->oldestInboxAgeSeconds();
    ASSERT_TRUE(age.has_value());
    EXPECT_NEAR(*age, 3600.0, 5.0);
}

TEST_F(MemoryRepositoryInboxTest, OldestAgeLeavesParkedRowsOut) {
    const auto parked = enqueue();
    const auto waiting = enqueue();
    db->run("UPDATE raw_event_inbox SET created_at = datetime('now', '-3 days') WHERE id = ?",
            {SQLValue::integer(parked)});
    db->run("UPDATE raw_event_inbox SET created_at = datetime('now', '-1 hour') WHERE id = ?",
            {SQLValue::integer(waiting)});
    repo->markInboxEventFailed(parked, "boom");
    EXPECT_NEAR(repo->oldestInboxAgeSeconds().value_or(0.0), 3600.0, 5.0);
}

TEST_F(MemoryRepositoryInboxTest, DeleteRemovesTheRowAndItsExtractions) {
    const auto id = enqueue();
    db->run("INSERT INTO event_entity_extractions (inbox_id, ordinal, type, name, seen_date)"
            " VALUES (?, 0, 'person', 'ada', '2024-05-06')",
            {SQLValue::integer(id)});
    repo->deleteInboxEvent(id);
    EXPECT_EQ(repo->inboxEvent(id), std::nullopt);
    EXPECT_EQ(count("event_entity_extractions"), 0);
}

TEST_F(MemoryRepositoryInboxTest, InboxIDsOfBatchRunInTheCallersTransaction) {
    enqueue();
    enqueue();
    const auto claim = repo->claimInboxBatch(20);
    const auto ids = repo->transaction(
        [&](MemoryRepository::Transaction& tx) { return repo->inboxIDsOfBatch(tx, claim->batchID); });
    EXPECT_EQ(ids, claim->inboxIDs);
}

TEST_F(MemoryRepositoryInboxTest, ConcurrentClaimsNeverShareRows) {
    for (int i = 0; i < 40; ++i) {
        enqueue();
    }
    std::vector<std::optional<EventBatchClaim>> claims(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < claims.size(); ++t) {
            threads.emplace_back([&, t] { claims[t] = repo->claimInboxBatch(10); });
        }
    }
    // One batch is formed; every other claim resumes it.
    std::set<std::string> batches;
    for (const auto& claim : claims) {
        ASSERT_TRUE(claim);
        batches.insert(claim->batchID);
    }
    EXPECT_EQ(batches.size(), 1U);
    EXPECT_EQ(count("raw_event_inbox", "processing_batch_id IS NOT NULL"), 10);
}

} // namespace
} // namespace kelvor::testing
