#include "repository/IdSlices.h"
#include "repository/JsonObjectText.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"
#include "store/JsonColumns.h"
#include "store/RepositoryError.h"
#include "store/Timestamps.h"

#include <algorithm>
#include <map>
#include <set>

namespace kelvor {

namespace {

constexpr const char* finalizeAttemptKind = "finalize";

bool isSet(const Row& row, const char* column) {
    const auto value = row.int64(column);
    return value && *value != 0;
}

// The records of `rows` in the order of `ids`; `missing` when one id has no row.
template <typename Record, typename Id, typename KeyOf>
std::vector<Record> inGivenOrder(const std::vector<Row>& rows, const std::vector<Id>& ids, KeyOf&& keyOf,
                                 const RepositoryError& missing) {
    if (rows.size() != ids.size()) {
        throw missing;
    }
    std::map<Id, Record> byID;
    for (const Row& row : rows) {
        Record record = Record::fromRow(row);
        Id key = keyOf(record);
        byID.emplace(std::move(key), std::move(record));
    }
    std::vector<Record> records;
    records.reserve(ids.size());
    for (const Id& id : ids) {
        const auto found = byID.find(id);
        if (found == byID.end()) {
            throw missing;
        }
        records.push_back(found->second);
    }
    return records;
}

// Readiness of one batch: every live row projected, every intent of the batch
// projected, and no intent waiting on a live row outside the batch.
MemoryRepository::ReadyWork batchReadiness(Database& db, const std::string& batchID) {
    const auto rows =
        db.query("SELECT inbox.id, inbox.finalization_state,\n"
                 "COALESCE(event_intent.projection_ready, 0) AS projection_ready\n"
                 "FROM raw_event_inbox inbox\n"
                 "LEFT JOIN event_write_intents event_intent ON event_intent.inbox_id = inbox.id\n"
                 "WHERE inbox.processing_batch_id = ? AND inbox.finalization_state <> 'failed'\n"
                 "ORDER BY inbox.created_at ASC, inbox.id ASC",
                 {batchID});
    if (rows.empty()) {
        return {};
    }
    std::vector<std::int64_t> inboxIDs;
    for (const Row& row : rows) {
        if (row.string("finalization_state") != "projected" || !isSet(row, "projection_ready")) {
            return {};
        }
        inboxIDs.push_back(row.int64("id").value_or(0));
    }
    const std::set<std::int64_t> inBatch(inboxIDs.begin(), inboxIDs.end());

    std::vector<std::string> intentIDs;
    for (const Row& row : db.query("SELECT * FROM entity_write_intents WHERE processing_batch_id = ?\n"
                                   "ORDER BY created_at ASC, intent_id ASC",
                                   {batchID})) {
        const EntityWriteIntent intent = EntityWriteIntent::fromRow(row);
        if (!intent.projectionReady) {
            return {};
        }
        for (const std::int64_t source : intent.sourceInboxIDs) {
            if (inBatch.contains(source)) {
                continue;
            }
            // A parked or deleted source is no longer waited for.
            const auto live =
                db.scalar("SELECT 1 FROM raw_event_inbox WHERE id = ? AND finalization_state <> 'failed'",
                          {SQLValue::integer(source)});
            if (live) {
                return {};
            }
        }
        intentIDs.push_back(intent.intentID);
    }
    return {std::move(inboxIDs), std::move(intentIDs)};
}

MemoryRepository::ReadyWork inboxReadiness(Database& db, std::int64_t limit) {
    std::vector<std::int64_t> candidates;
    for (const Row& row :
         db.query("SELECT inbox.id FROM raw_event_inbox inbox\n"
                  "JOIN event_write_intents event_intent ON event_intent.inbox_id = inbox.id\n"
                  "WHERE inbox.finalization_state = 'projected' AND event_intent.projection_ready = 1\n"
                  "ORDER BY inbox.created_at ASC, inbox.id ASC\n"
                  "LIMIT ?",
                  {SQLValue::integer(limit)})) {
        candidates.push_back(row.int64("id").value_or(0));
    }
    if (candidates.empty()) {
        return {};
    }
    std::vector<EntityWriteIntent> intents;
    for (const Row& row : db.query("SELECT * FROM entity_write_intents")) {
        intents.push_back(EntityWriteIntent::fromRow(row));
    }
    std::set<std::int64_t> ready(candidates.begin(), candidates.end());
    const auto within = [&](const EntityWriteIntent& intent) {
        return std::all_of(intent.sourceInboxIDs.begin(), intent.sourceInboxIDs.end(),
                           [&](std::int64_t id) { return ready.contains(id); });
    };
    for (bool removed = true; removed;) {
        removed = false;
        for (const EntityWriteIntent& intent : intents) {
            const auto& sources = intent.sourceInboxIDs;
            const bool shares = std::any_of(sources.begin(), sources.end(),
                                            [&](std::int64_t id) { return ready.contains(id); });
            if (!sources.empty() && shares && !(intent.projectionReady && within(intent))) {
                for (const std::int64_t id : sources) {
                    removed = ready.erase(id) > 0 || removed;
                }
            }
        }
    }
    MemoryRepository::ReadyWork work;
    for (const EntityWriteIntent& intent : intents) {
        if (intent.projectionReady && !intent.sourceInboxIDs.empty() && within(intent)) {
            work.intentIDs.push_back(intent.intentID);
        }
    }
    for (const std::int64_t id : candidates) {
        if (ready.contains(id)) {
            work.inboxIDs.push_back(id);
        }
    }
    return work;
}

} // namespace

MemoryRepository::ReadyWork MemoryRepository::batchProjectionStatus(const std::optional<std::string>& batchID,
                                                                    std::int64_t limit) {
    // Under the monitor no write comes between the reads, so rows and intents agree.
    return withDatabase(
        [&](Database& db) { return batchID ? batchReadiness(db, *batchID) : inboxReadiness(db, limit); });
}

std::vector<ProjectedEventIntent>
MemoryRepository::projectedEventIntents(Transaction& tx, const std::vector<std::int64_t>& inboxIDs) {
    if (inboxIDs.empty()) {
        return {};
    }
    const auto rows = id_slices::queryInSlices(
        tx,
        "SELECT inbox.*, intent.embedding, intent.searchable_text\n"
        "FROM raw_event_inbox inbox JOIN event_write_intents intent ON intent.inbox_id = inbox.id\n"
        "WHERE inbox.finalization_state = 'projected' AND intent.projection_ready = 1 AND inbox.id IN (",
        inboxIDs);
    return inGivenOrder<ProjectedEventIntent>(
        rows, inboxIDs, [](const ProjectedEventIntent& event) { return event.id; },
        RepositoryError::notAllInboxEventsProjected());
}

std::vector<EntityWriteIntent>
MemoryRepository::readyEntityIntents(Transaction& tx, const std::vector<std::string>& intentIDs) {
    if (intentIDs.empty()) {
        return {};
    }
    const auto rows = id_slices::queryInSlices(tx, "SELECT * FROM entity_write_intents WHERE intent_id IN (",
                                               intentIDs, ") AND projection_ready = 1");
    return inGivenOrder<EntityWriteIntent>(
        rows, intentIDs, [](const EntityWriteIntent& intent) { return intent.intentID; },
        RepositoryError::notAllEntityIntentsProjected());
}

FinalizeResult MemoryRepository::finalizeProjectedWork(const std::vector<std::int64_t>& inboxIDs,
                                                       const std::vector<std::string>& intentIDs) {
    if (inboxIDs.empty() && intentIDs.empty()) {
        return {};
    }

    // The attempt is counted before it is made, so one that never returns (a
    // crash inside) counts too; a successful one deletes the rows and the counts.
    const auto parkAll = [&](const std::string& message) {
        transaction([&](Transaction& tx) {
            for (const std::int64_t id : inboxIDs) {
                parkInboxEvent(tx, id, message);
            }
        });
    };
    std::int64_t attempts = 0;
    if (!inboxIDs.empty()) {
        attempts = transaction([&](Transaction& tx) {
            std::int64_t most = 0;
            for (const std::int64_t id : inboxIDs) {
                if (tx.scalar("SELECT 1 FROM raw_event_inbox WHERE id = ?", {SQLValue::integer(id)})) {
                    most = std::max(most, bumpPipelineAttempt(tx, id, finalizeAttemptKind));
                }
            }
            return most;
        });
        if (attempts > maxFinalizeAttempts) {
            const std::string message =
                "batch finalization did not complete in " + std::to_string(maxFinalizeAttempts) + " attempts";
            Log::category("event_pipeline")->warn("parking {} inbox rows: {}", inboxIDs.size(), message);
            parkAll(message);
            return {};
        }
    }

    try {
        return transaction([&](Transaction& tx) {
            const std::vector<ProjectedEventIntent> events = projectedEventIntents(tx, inboxIDs);
            const std::vector<EntityWriteIntent> intents = readyEntityIntents(tx, intentIDs);
            const std::string now = isoTimestamp(clock_->now());

            FinalizeResult result;
            std::vector<std::pair<std::int64_t, std::int64_t>> filed; // inbox id, event id
            for (const ProjectedEventIntent& event : events) {
                tx.run("INSERT INTO raw_events\n"
                       "(app_name, occurred_at, title, category, critical_data_json, large_data_json, "
                       "created_at)\n"
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {event.appName, event.occurredAt, event.title, event.category,
                        jsonObjectText(event.criticalData, "critical data"),
                        jsonObjectText(event.largeData, "large data"), now});
                const std::int64_t eventID = tx.lastInsertRowID();
                filed.emplace_back(event.id, eventID);
                tx.run("INSERT INTO vec_raw_events (event_id, app_name, occurred_day, category, embedding)\n"
                       "VALUES (?, ?, ?, ?, ?)",
                       {SQLValue::integer(eventID), event.appName,
                        SQLValue::integer(dayNumberFromTimestamp(event.occurredAt).value_or(0)),
                        event.category, SQLValue::blob(event.embedding)});
                tx.run("INSERT INTO fts_raw_events(rowid, searchable_text) VALUES (?, ?)",
                       {SQLValue::integer(eventID), event.searchableText});
                ++result.finalizedEvents;
            }

            for (const EntityWriteIntent& intent : intents) {
                if (!intent.isNew && !tx.scalar("SELECT 1 FROM entities WHERE id = ?", {intent.entityID})) {
                    ++result.droppedStaleIntents;
                    continue;
                }
                writeEntity(tx, intent);
            }
            result.finalizedEntities = static_cast<std::int64_t>(intents.size()) - result.droppedStaleIntents;

            std::set<std::string> linked;
            for (const auto& [inboxID, eventID] : filed) {
                for (const EventEntityExtraction& extraction : entityExtractions(tx, inboxID)) {
                    const EntityMatch match =
                        findEntity(tx, extraction.type, extraction.name, extraction.aliases);
                    const auto entityID = match.row ? match.row->string("id") : std::nullopt;
                    if (!entityID || entityID->empty()) {
                        continue;
                    }
                    tx.run("INSERT OR IGNORE INTO event_entities (event_id, entity_id, extracted_name, "
                           "extracted_type)\n"
                           "VALUES (?, ?, ?, ?)",
                           {SQLValue::integer(eventID), *entityID, extraction.name, extraction.type});
                    linked.insert(*entityID);
                }
            }
            if (!linked.empty()) {
                id_slices::runInSlices(
                    tx,
                    "UPDATE entities SET promoted_at = datetime('now'), reference_score = 1.0\n"
                    "WHERE promoted_at IS NULL\n"
                    "AND (SELECT COUNT(*) FROM event_entities WHERE entity_id = entities.id) >= 5\n"
                    "AND id IN (",
                    std::vector<std::string>(linked.begin(), linked.end()));
            }

            if (!inboxIDs.empty()) {
                id_slices::runInSlices(tx, "DELETE FROM event_entity_extractions WHERE inbox_id IN (",
                                       inboxIDs);
                id_slices::runInSlices(tx, "DELETE FROM event_write_intents WHERE inbox_id IN (", inboxIDs);
                id_slices::runInSlices(tx, "DELETE FROM raw_event_inbox WHERE id IN (", inboxIDs);
            }
            if (!intentIDs.empty()) {
                id_slices::runInSlices(tx, "DELETE FROM entity_write_intents WHERE intent_id IN (",
                                       intentIDs);
            }
            return result;
        });
    } catch (const std::exception& error) {
        if (attempts >= maxFinalizeAttempts) {
            const std::string message =
                "batch finalization failed " + std::to_string(attempts) + " times: " + error.what();
            Log::category("event_pipeline")->warn("parking {} inbox rows: {}", inboxIDs.size(), message);
            parkAll(message);
        }
        throw;
    }
}

} // namespace kelvor
