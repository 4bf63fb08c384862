#include "platform/random/SecureRandom.h"
#include "repository/MemoryRepository.h"
#include "repository/RepositoryRows.h"
#include "store/RepositoryError.h"
#include "store/Timestamps.h"
#include "util/Json.h"
#include "util/Text.h"
#include "util/Uuid.h"

#include <stdexcept>

namespace kelvor {

namespace {

using repository_rows::objectText;

constexpr std::size_t lastErrorLimit = 2000;

std::vector<RawEventInbox> decodeInbox(const std::vector<Row>& rows) {
    std::vector<RawEventInbox> events;
    events.reserve(rows.size());
    for (const Row& row : rows) {
        events.push_back(RawEventInbox::fromRow(row));
    }
    return events;
}

std::string placeholders(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += i == 0 ? "?" : ",?";
    }
    return text;
}

} // namespace

RawEventInbox MemoryRepository::enqueueInboxEvent(const std::string& appName, const std::string& occurredAt,
                                                  const std::string& title,
                                                  const std::optional<std::string>& category,
                                                  const nlohmann::json& criticalData,
                                                  const nlohmann::json& largeData) {
    // Serialised before the transaction: a failure inserts nothing.
    const std::string critical = objectText(criticalData, "critical data");
    const std::string large = objectText(largeData, "large data");
    return transaction([&](Transaction& tx) {
        tx.run("INSERT INTO raw_event_inbox\n"
               "(app_name, occurred_at, title, category, critical_data_json, large_data_json)\n"
               "VALUES (?, ?, ?, ?, ?, ?)",
               {appName, occurredAt, title, category.value_or("browse"), critical, large});
        const std::int64_t id = tx.lastInsertRowID();
        const auto rows = tx.query("SELECT * FROM raw_event_inbox WHERE id = ?", {SQLValue::integer(id)});
        if (rows.empty()) {
            throw RepositoryError::inboxEventNotFound(id);
        }
        return RawEventInbox::fromRow(rows.front());
    });
}

std::optional<RawEventInbox> MemoryRepository::inboxEvent(std::int64_t inboxID) {
    return withDatabase([&](Database& db) -> std::optional<RawEventInbox> {
        const auto rows =
            db.query("SELECT * FROM raw_event_inbox WHERE id = ?", {SQLValue::integer(inboxID)});
        if (rows.empty()) {
            return std::nullopt;
        }
        return RawEventInbox::fromRow(rows.front());
    });
}

std::int64_t MemoryRepository::countInboxEvents() {
    return withDatabase([](Database& db) {
        const auto count = db.scalar("SELECT COUNT(*) FROM raw_event_inbox");
        return count ? count->asInteger().value_or(0) : 0;
    });
}

std::optional<double> MemoryRepository::oldestInboxAgeSeconds() {
    return withDatabase([](Database& db) -> std::optional<double> {
        const auto age = db.scalar(
            "SELECT (julianday('now') - julianday(MIN(created_at))) * 86400.0 AS age FROM raw_event_inbox");
        return age ? age->asReal() : std::nullopt;
    });
}

std::vector<std::int64_t> MemoryRepository::inboxIDsOfBatch(Transaction& tx, const std::string& batchID) {
    std::vector<std::int64_t> ids;
    for (const Row& row : tx.query("SELECT id FROM raw_event_inbox WHERE processing_batch_id = ?\n"
                                   "ORDER BY created_at ASC, id ASC",
                                   {batchID})) {
        if (const auto id = row.int64("id")) {
            ids.push_back(*id);
        }
    }
    return ids;
}

std::optional<EventBatchClaim> MemoryRepository::claimInboxBatch(std::int64_t limit) {
    if (limit < 1) {
        return std::nullopt;
    }
    return transaction([&](Transaction& tx) -> std::optional<EventBatchClaim> {
        tx.run("UPDATE raw_event_inbox\n"
               "SET processing_batch_id = NULL, claimed_at = NULL, updated_at = datetime('now')\n"
               "WHERE finalization_state = 'failed' AND processing_batch_id IS NOT NULL");

        const auto open = tx.query("SELECT processing_batch_id AS batch_id, MIN(claimed_at) AS claimed_at,\n"
                                   "COUNT(*) AS size\n"
                                   "FROM raw_event_inbox\n"
                                   "WHERE processing_batch_id IS NOT NULL\n"
                                   "GROUP BY processing_batch_id\n"
                                   "ORDER BY MIN(claimed_at) ASC, processing_batch_id ASC\n"
                                   "LIMIT 1");
        if (!open.empty()) {
            if (const auto batchID = open.front().string("batch_id")) {
                EventBatchClaim claim;
                claim.batchID = *batchID;
                claim.claimedAt = open.front().string("claimed_at").value_or("");
                claim.inboxIDs = inboxIDsOfBatch(tx, *batchID);
                claim.size = open.front().int64("size").value_or(0);
                claim.resumed = true;
                return claim;
            }
        }

        std::vector<std::int64_t> ids;
        for (const Row& row :
             tx.query("SELECT id FROM raw_event_inbox\n"
                      "WHERE processing_batch_id IS NULL AND finalization_state = 'pending'\n"
                      "ORDER BY created_at ASC, id ASC\n"
                      "LIMIT ?",
                      {SQLValue::integer(limit)})) {
            if (const auto id = row.int64("id")) {
                ids.push_back(*id);
            }
        }
        if (ids.empty()) {
            return std::nullopt;
        }

        EventBatchClaim claim;
        claim.batchID = randomUuid().upperText();
        claim.claimedAt = isoTimestamp(clock_->now());
        std::vector<SQLValue> values = {claim.batchID, claim.claimedAt};
        for (const std::int64_t id : ids) {
            values.push_back(SQLValue::integer(id));
        }
        tx.run("UPDATE raw_event_inbox\n"
               "SET processing_batch_id = ?, claimed_at = ?, updated_at = datetime('now')\n"
               "WHERE id IN (" +
                   placeholders(ids.size()) + ")",
               values);
        claim.size = static_cast<std::int64_t>(ids.size());
        claim.inboxIDs = std::move(ids);
        claim.resumed = false;
        return claim;
    });
}

std::vector<RawEventInbox> MemoryRepository::pendingInboxEventsOfBatch(const std::string& batchID) {
    return withDatabase([&](Database& db) {
        return decodeInbox(db.query("SELECT * FROM raw_event_inbox\n"
                                    "WHERE processing_batch_id = ? AND finalization_state = 'pending'\n"
                                    "ORDER BY created_at ASC, id ASC",
                                    {batchID}));
    });
}

void MemoryRepository::markInboxEventFailed(std::int64_t inboxID, const std::string& message) {
    const std::string lastError(graphemePrefix(message, lastErrorLimit));
    transaction([&](Transaction& tx) {
        tx.run("UPDATE raw_event_inbox\n"
               "SET finalization_state = 'failed', last_error = ?, processing_batch_id = NULL,\n"
               "claimed_at = NULL, updated_at = datetime('now')\n"
               "WHERE id = ?",
               {lastError, SQLValue::integer(inboxID)});
    });
}

void MemoryRepository::deleteInboxEvent(std::int64_t inboxID) {
    transaction([&](Transaction& tx) {
        tx.run("DELETE FROM raw_event_inbox WHERE id = ?", {SQLValue::integer(inboxID)});
    });
}

} // namespace kelvor
