#include "inference/MLTasks.h"
#include "repository/EntityNames.h"
#include "repository/JsonObjectText.h"
#include "repository/MemoryRepository.h"
#include "store/JsonColumns.h"
#include "store/RepositoryError.h"
#include "store/RowDecoding.h"
#include "store/Timestamps.h"
#include "util/Json.h"
#include "util/Text.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kelvor {

namespace {

std::string textMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::string> aliasMembers(const nlohmann::json& object) {
    std::vector<std::string> aliases;
    const auto found = object.find("aliases");
    if (found == object.end() || !found->is_array()) {
        return aliases;
    }
    for (const auto& alias : *found) {
        if (alias.is_string()) {
            aliases.push_back(alias.get<std::string>());
        }
    }
    return aliases;
}

std::invalid_argument embeddingSizeError(std::size_t bytes) {
    return std::invalid_argument("MemoryRepository: an embedding must be " +
                                 std::to_string(MemoryRepository::embeddingBlobBytes) + " bytes (" +
                                 std::to_string(MemoryRepository::embeddingDimensions) +
                                 " float32 values), got " + std::to_string(bytes));
}

// `select`, the batch condition when a batch is given, `order` and the limit.
std::vector<Row> awaitingProjection(Database& db, const std::string& select,
                                    const std::string& batchCondition, const std::string& order,
                                    const std::optional<std::string>& batchID, std::int64_t limit) {
    std::vector<SQLValue> values;
    if (batchID) {
        values.emplace_back(*batchID);
    }
    values.push_back(SQLValue::integer(limit));
    return db.query(select + (batchID ? batchCondition : std::string()) + order + "LIMIT ?", values);
}

constexpr const char* extractionsSQL =
    "SELECT * FROM event_entity_extractions WHERE inbox_id = ? ORDER BY ordinal ASC";

} // namespace

void MemoryRepository::recordEventSummary(std::int64_t inboxID, const nlohmann::json& largeData) {
    const std::string large = jsonObjectText(largeData, "large data");
    transaction([&](Transaction& tx) {
        tx.run(
            "UPDATE raw_event_inbox\n"
            "SET large_data_json = ?, done_summary = 1, finalization_state = 'pending', last_error = NULL,\n"
            "updated_at = datetime('now')\n"
            "WHERE id = ?",
            {large, SQLValue::integer(inboxID)});
    });
}

void MemoryRepository::recordEntityExtractions(std::int64_t inboxID,
                                               const std::vector<nlohmann::json>& entities) {
    transaction([&](Transaction& tx) {
        const auto rows =
            tx.query("SELECT occurred_at FROM raw_event_inbox WHERE id = ?", {SQLValue::integer(inboxID)});
        if (rows.empty()) {
            throw RepositoryError::inboxEventNotFound(inboxID);
        }
        const std::string seenDate =
            isoDateFromTimestamp(rows.front().string("occurred_at").value_or(""), *clock_);
        tx.run("DELETE FROM event_entity_extractions WHERE inbox_id = ?", {SQLValue::integer(inboxID)});
        std::int64_t ordinal = 0;
        for (const nlohmann::json& entity : entities) {
            if (!entity.is_object()) {
                continue;
            }
            const std::string name = entity_names::normalisedName(textMember(entity, "name"));
            const std::string type = entity_names::normalisedType(textMember(entity, "type"));
            if (name.empty() || type.empty()) {
                continue;
            }
            const std::vector<std::string> aliases =
                entity_names::normalisedAliases(aliasMembers(entity), name);
            tx.run("INSERT INTO event_entity_extractions\n"
                   "(inbox_id, ordinal, type, name, description, aliases_json, seen_date)\n"
                   "VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {SQLValue::integer(inboxID), SQLValue::integer(ordinal), type, name,
                    trimmed(textMember(entity, "description")), writeJsonCompact(nlohmann::json(aliases)),
                    seenDate});
            ++ordinal;
        }
        tx.run("UPDATE raw_event_inbox\n"
               "SET done_entity_extraction = 1, finalization_state = 'pending', last_error = NULL,\n"
               "updated_at = datetime('now')\n"
               "WHERE id = ?",
               {SQLValue::integer(inboxID)});
    });
}

std::vector<EventEntityExtraction> MemoryRepository::entityExtractions(std::int64_t inboxID) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<EventEntityExtraction>(
            db.query(extractionsSQL, {SQLValue::integer(inboxID)}));
    });
}

std::vector<EventEntityExtraction> MemoryRepository::entityExtractions(Transaction& tx,
                                                                       std::int64_t inboxID) {
    return rowdecoding::decodeAll<EventEntityExtraction>(
        tx.query(extractionsSQL, {SQLValue::integer(inboxID)}));
}

bool MemoryRepository::inboxHasStagedEntityIntents(std::int64_t inboxID) {
    return withDatabase([&](Database& db) {
        for (const Row& row : db.query("SELECT source_inbox_ids_json FROM entity_write_intents")) {
            const auto sources = decodeJSONInt64Array(row.string("source_inbox_ids_json"));
            if (std::find(sources.begin(), sources.end(), inboxID) != sources.end()) {
                return true;
            }
        }
        return false;
    });
}

std::string MemoryRepository::chooseDescription(const EntityIntentDraft& draft, std::stop_token stop) {
    if (draft.incomingDescription.empty()) {
        return draft.currentDescription;
    }
    if (draft.currentDescription.empty()) {
        return draft.incomingDescription;
    }
    return mergeDescriptions(draft.type, draft.canonicalName, draft.currentDescription,
                             draft.incomingDescription, std::move(stop));
}

std::string MemoryRepository::mergeDescriptions(const std::string& type, const std::string& name,
                                                const std::string& current, const std::string& incoming,
                                                std::stop_token stop) {
    LLMBackend& backend = backendOutsideLock();
    std::string profile;
    try {
        profile = userProfile();
    } catch (const DatabaseError&) {
        // The merge runs without the profile rather than not at all.
    }
    return MLTasks::mergeEntityDescription(backend, type, name, current, incoming, profile, std::move(stop));
}

std::vector<EntityWriteIntent> MemoryRepository::stageEntityIntents(std::int64_t inboxID,
                                                                    std::stop_token stop) {
    struct Work {
        std::string batchID;
        std::vector<EventEntityExtraction> extractions;
    };
    const Work work = withDatabase([&](Database& db) {
        const auto rows = db.query("SELECT processing_batch_id FROM raw_event_inbox WHERE id = ?",
                                   {SQLValue::integer(inboxID)});
        if (rows.empty()) {
            throw RepositoryError::inboxEventNotFound(inboxID);
        }
        const auto batchID = rows.front().string("processing_batch_id");
        if (!batchID || batchID->empty()) {
            throw RepositoryError::inboxEventNotClaimed(inboxID);
        }
        return Work{*batchID, rowdecoding::decodeAll<EventEntityExtraction>(
                                  db.query(extractionsSQL, {SQLValue::integer(inboxID)}))};
    });

    std::vector<EntityWriteIntent> staged;
    std::set<std::string> stagedHere;
    for (const EventEntityExtraction& extraction : work.extractions) {
        // An extraction is staged already when the intent it would write lists this
        // row, unless that intent was staged by this very call (a second mention
        // of one entity in the same event is merged in again).
        const auto drafted = transaction([&](Transaction& tx) {
            EntityIntentDraft draft = draftEntityIntent(tx, extraction, work.batchID);
            bool done = false;
            const auto rows = tx.query("SELECT intent_id, source_inbox_ids_json FROM entity_write_intents "
                                       "WHERE entity_id = ?",
                                       {draft.entityID});
            if (!rows.empty() && !stagedHere.contains(rows.front().string("intent_id").value_or(""))) {
                const auto sources = decodeJSONInt64Array(rows.front().string("source_inbox_ids_json"));
                done = std::find(sources.begin(), sources.end(), inboxID) != sources.end();
            }
            return std::make_pair(std::move(draft), done);
        });
        if (drafted.second) {
            continue;
        }
        const std::string description = chooseDescription(drafted.first, stop);
        EntityWriteIntent intent = transaction(
            [&](Transaction& tx) { return stageEntityWriteIntent(tx, drafted.first, description); });
        stagedHere.insert(intent.intentID);
        staged.push_back(std::move(intent));
    }
    return staged;
}

void MemoryRepository::prepareInboxEvent(std::int64_t inboxID) {
    transaction([&](Transaction& tx) {
        const auto rows =
            tx.query("SELECT done_summary, done_entity_extraction FROM raw_event_inbox WHERE id = ?",
                     {SQLValue::integer(inboxID)});
        if (rows.empty()) {
            throw RepositoryError::inboxEventNotFound(inboxID);
        }
        const auto isSet = [&](const char* column) { return rows.front().int64(column).value_or(0) != 0; };
        if (!isSet("done_summary") || !isSet("done_entity_extraction")) {
            throw RepositoryError::inboxEventNotFullyPrepared(inboxID);
        }
        tx.run("INSERT INTO event_write_intents (inbox_id) VALUES (?)\nON CONFLICT(inbox_id) DO NOTHING",
               {SQLValue::integer(inboxID)});
        tx.run("UPDATE raw_event_inbox\n"
               "SET finalization_state = 'prepared', last_error = NULL, updated_at = datetime('now')\n"
               "WHERE id = ?",
               {SQLValue::integer(inboxID)});
    });
}

std::vector<RawEventInbox>
MemoryRepository::inboxEventsAwaitingProjection(const std::optional<std::string>& batchID,
                                                std::int64_t limit) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<RawEventInbox>(
            awaitingProjection(db,
                               "SELECT inbox.* FROM raw_event_inbox inbox\n"
                               "LEFT JOIN event_write_intents intent ON intent.inbox_id = inbox.id\n"
                               "WHERE inbox.finalization_state = 'prepared'\n"
                               "AND COALESCE(intent.projection_ready, 0) = 0\n",
                               "AND inbox.processing_batch_id = ?\n",
                               "ORDER BY inbox.created_at ASC, inbox.id ASC\n", batchID, limit));
    });
}

void MemoryRepository::projectEvent(std::int64_t inboxID, const Blob& embedding,
                                    const std::string& searchableText) {
    if (embedding.size() != embeddingBlobBytes) {
        // vec0 would refuse it at finalisation, every time: the row leaves its batch now.
        const auto error = embeddingSizeError(embedding.size());
        transaction([&](Transaction& tx) { parkInboxEvent(tx, inboxID, error.what()); });
        throw error;
    }
    transaction([&](Transaction& tx) {
        tx.run(
            "INSERT INTO event_write_intents (inbox_id, embedding, searchable_text, projection_ready, "
            "updated_at)\n"
            "VALUES (?, ?, ?, 1, datetime('now'))\n"
            "ON CONFLICT(inbox_id) DO UPDATE SET embedding = excluded.embedding,\n"
            "searchable_text = excluded.searchable_text, projection_ready = 1, updated_at = datetime('now')",
            {SQLValue::integer(inboxID), SQLValue::blob(embedding), searchableText});
        tx.run("UPDATE raw_event_inbox SET finalization_state = 'projected', updated_at = datetime('now') "
               "WHERE id = ?",
               {SQLValue::integer(inboxID)});
    });
}

std::vector<EntityWriteIntent>
MemoryRepository::entityIntentsAwaitingProjection(const std::optional<std::string>& batchID,
                                                  std::int64_t limit) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<EntityWriteIntent>(awaitingProjection(
            db, "SELECT * FROM entity_write_intents WHERE projection_ready = 0\n",
            "AND processing_batch_id = ?\n", "ORDER BY created_at ASC, intent_id ASC\n", batchID, limit));
    });
}

void MemoryRepository::projectEntityIntent(const std::string& intentID, const Blob& embedding,
                                           const std::string& searchableText) {
    if (embedding.size() != embeddingBlobBytes) {
        const auto error = embeddingSizeError(embedding.size());
        transaction([&](Transaction& tx) {
            const auto rows = tx.query("SELECT source_inbox_ids_json FROM entity_write_intents\n"
                                       "WHERE intent_id = ? AND projection_ready = 0",
                                       {intentID});
            if (rows.empty()) {
                return;
            }
            for (const std::int64_t inboxID :
                 decodeJSONInt64Array(rows.front().string("source_inbox_ids_json"))) {
                parkInboxEvent(tx, inboxID, error.what());
            }
            tx.run("DELETE FROM entity_write_intents WHERE intent_id = ?", {intentID});
        });
        throw error;
    }
    transaction([&](Transaction& tx) {
        tx.run("UPDATE entity_write_intents\n"
               "SET embedding = ?, searchable_text = ?, projection_ready = 1, updated_at = datetime('now')\n"
               "WHERE intent_id = ? AND projection_ready = 0",
               {SQLValue::blob(embedding), searchableText, intentID});
    });
}

} // namespace kelvor
