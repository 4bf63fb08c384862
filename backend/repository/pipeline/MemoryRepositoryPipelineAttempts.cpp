#include "repository/MemoryRepository.h"
#include "repository/pipeline/IntentSources.h"
#include "util/Text.h"

namespace kelvor {

namespace {

constexpr std::size_t lastErrorLimit = 2000;

} // namespace

void MemoryRepository::parkInboxEvent(Transaction& tx, std::int64_t inboxID, const std::string& message) {
    tx.run("UPDATE raw_event_inbox\n"
           "SET finalization_state = 'failed', last_error = ?, processing_batch_id = NULL,\n"
           "claimed_at = NULL, updated_at = datetime('now')\n"
           "WHERE id = ?",
           {std::string(graphemePrefix(message, lastErrorLimit)), SQLValue::integer(inboxID)});

    // An intent naming a parked row would keep its batch from ever becoming ready.
    intent_sources::retain(tx,
                           "SELECT intent_id, source_inbox_ids_json FROM entity_write_intents\n"
                           "WHERE EXISTS (SELECT 1 FROM json_each(source_inbox_ids_json) WHERE value = ?)",
                           {SQLValue::integer(inboxID)},
                           [&](std::int64_t source) { return source != inboxID; });
}

std::int64_t MemoryRepository::bumpPipelineAttempt(Transaction& tx, std::int64_t inboxID,
                                                   const std::string& kind) {
    tx.run("INSERT INTO event_pipeline_attempts (inbox_id, kind, attempts) VALUES (?, ?, 1)\n"
           "ON CONFLICT(inbox_id, kind) DO UPDATE SET attempts = attempts + 1, updated_at = datetime('now')",
           {SQLValue::integer(inboxID), kind});
    const auto attempts =
        tx.scalar("SELECT attempts FROM event_pipeline_attempts WHERE inbox_id = ? AND kind = ?",
                  {SQLValue::integer(inboxID), kind});
    return attempts ? attempts->asInteger().value_or(0) : 0;
}

std::int64_t MemoryRepository::bumpPipelineAttempt(std::int64_t inboxID, const std::string& kind) {
    return transaction([&](Transaction& tx) { return bumpPipelineAttempt(tx, inboxID, kind); });
}

std::int64_t MemoryRepository::pipelineAttempts(std::int64_t inboxID, const std::string& kind) {
    return withDatabase([&](Database& db) -> std::int64_t {
        const auto attempts =
            db.scalar("SELECT attempts FROM event_pipeline_attempts WHERE inbox_id = ? AND kind = ?",
                      {SQLValue::integer(inboxID), kind});
        return attempts ? attempts->asInteger().value_or(0) : 0;
    });
}

void MemoryRepository::clearPipelineAttempts(std::int64_t inboxID, const std::string& kind) {
    transaction([&](Transaction& tx) {
        tx.run("DELETE FROM event_pipeline_attempts WHERE inbox_id = ? AND kind = ?",
               {SQLValue::integer(inboxID), kind});
    });
}

} // namespace kelvor
