#include "platform/random/SecureRandom.h"
#include "repository/EntityNames.h"
#include "repository/MemoryRepository.h"
#include "store/JsonColumns.h"
#include "store/RepositoryError.h"
#include "store/Timestamps.h"
#include "util/Json.h"
#include "util/Text.h"
#include "util/Uuid.h"

#include <algorithm>

namespace kelvor {

namespace {

std::string newID() {
    return randomUuid().upperText();
}

std::optional<EntityWriteIntent> stagedIntentOfEntity(MemoryRepository::Transaction& tx,
                                                      const std::string& entityID) {
    const auto rows = tx.query("SELECT * FROM entity_write_intents WHERE entity_id = ?", {entityID});
    if (rows.empty()) {
        return std::nullopt;
    }
    return EntityWriteIntent::fromRow(rows.front());
}

std::vector<std::string> united(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool containsEquivalent(const std::vector<std::string>& texts, const std::string& text) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return nfcEqual(t, text); });
}

SQLValue optionalText(const std::optional<std::string>& text) {
    return text ? SQLValue::text(*text) : SQLValue::null();
}

} // namespace

MemoryRepository::EntityIntentDraft
MemoryRepository::draftEntityIntent(Transaction& tx, const EventEntityExtraction& extraction,
                                    const std::string& processingBatchID) {
    const std::string& name = extraction.name;
    const std::vector<std::string> incomingAliases = entity_names::aliasSet(extraction.aliases, name);
    const std::string seen = extraction.seenDate.empty() ? isoDate(clock_->now()) : extraction.seenDate;

    EntityIntentDraft draft;
    draft.inboxID = extraction.inboxID;
    draft.type = extraction.type;
    draft.incomingDescription = extraction.description;
    draft.processingBatchID = processingBatchID;

    std::vector<std::string> existingAliases;
    bool viaAlias = false;
    const EntityMatch committed = findEntity(tx, extraction.type, name, incomingAliases);
    if (committed.row) {
        const Row& row = *committed.row;
        viaAlias = committed.viaAlias;
        draft.entityID = row.string("id").value_or("");
        draft.isNew = false;
        draft.canonicalName = row.string("name").value_or(name);
        draft.currentDescription = row.string("description").value_or("");
        existingAliases = decodeJSONStringArray(row.string("aliases_json"));
        draft.currentMetadata = decodeJSONDictionary(row.string("metadata_json"));
        draft.firstSeen = row.string("first_seen_date");
        draft.lastSeen = entity_names::laterDate(seen, row.string("last_seen_date").value_or(""));
        draft.intentID = newID();
        // A second mention in the batch builds on the first one's staged intent, so
        // the description merged then is not overwritten now.
        if (const auto staged = stagedIntentOfEntity(tx, draft.entityID)) {
            draft.currentDescription = staged->description;
            existingAliases = united(std::move(existingAliases), staged->aliases);
            for (const auto& [key, value] : staged->metadata.items()) {
                draft.currentMetadata[key] = value;
            }
            if (!draft.firstSeen) {
                draft.firstSeen = staged->firstSeenDate;
            }
            draft.lastSeen = entity_names::laterDate(draft.lastSeen, staged->lastSeenDate.value_or(""));
            draft.sourceIDs = staged->sourceInboxIDs;
            draft.intentID = staged->intentID;
        }
    } else if (const StagedIntentMatch staged =
                   findStagedEntityIntent(tx, extraction.type, name, incomingAliases);
               staged.intent) {
        const EntityWriteIntent& intent = *staged.intent;
        viaAlias = staged.viaAlias;
        draft.entityID = intent.entityID;
        draft.isNew = intent.isNew;
        draft.canonicalName = intent.name;
        draft.currentDescription = intent.description;
        existingAliases = intent.aliases;
        draft.currentMetadata = intent.metadata;
        draft.firstSeen = intent.firstSeenDate ? intent.firstSeenDate : std::optional<std::string>(seen);
        draft.lastSeen = entity_names::laterDate(seen, intent.lastSeenDate.value_or(""));
        draft.sourceIDs = intent.sourceInboxIDs;
        draft.intentID = intent.intentID;
    } else {
        draft.entityID = newID();
        draft.isNew = true;
        draft.canonicalName = name;
        draft.firstSeen = seen;
        draft.lastSeen = seen;
        do {
            draft.intentID = newID();
        } while (draft.intentID == draft.entityID);
    }

    std::vector<std::string> candidates = incomingAliases;
    if (viaAlias) {
        // The extracted name is then another writing of a known entity.
        candidates.push_back(name);
    }
    draft.mergedAliases =
        entity_names::aliasSet(united(std::move(existingAliases), candidates), draft.canonicalName);
    return draft;
}

MemoryRepository::StagedIntentMatch
MemoryRepository::findStagedEntityIntent(Transaction& tx, const std::string& type, const std::string& name,
                                         const std::vector<std::string>& aliases) {
    std::vector<EntityWriteIntent> intents;
    for (const Row& row : tx.query("SELECT * FROM entity_write_intents WHERE type = ?", {type})) {
        intents.push_back(EntityWriteIntent::fromRow(row));
    }
    for (const EntityWriteIntent& intent : intents) {
        if (nfcEqual(intent.name, name)) {
            return {intent, false};
        }
    }
    for (const EntityWriteIntent& intent : intents) {
        if (containsEquivalent(intent.aliases, name)) {
            return {intent, true};
        }
    }
    for (const EntityWriteIntent& intent : intents) {
        if (containsEquivalent(aliases, intent.name)) {
            return {intent, true};
        }
    }
    return {std::nullopt, false};
}

EntityWriteIntent MemoryRepository::stageEntityWriteIntent(Transaction& tx, const EntityIntentDraft& draft,
                                                           const std::string& description) {
    std::vector<std::int64_t> sources = draft.sourceIDs;
    sources.push_back(draft.inboxID);
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());

    tx.run("INSERT INTO entity_write_intents\n"
           "(intent_id, entity_id, is_new, type, name, description, aliases_json, metadata_json,\n"
           "first_seen_date, last_seen_date, source_inbox_ids_json, processing_batch_id)\n"
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
           "ON CONFLICT(entity_id) DO UPDATE SET\n"
           "description = excluded.description,\n"
           "aliases_json = excluded.aliases_json,\n"
           "metadata_json = excluded.metadata_json,\n"
           "first_seen_date = COALESCE(entity_write_intents.first_seen_date, excluded.first_seen_date),\n"
           "last_seen_date = excluded.last_seen_date,\n"
           "source_inbox_ids_json = excluded.source_inbox_ids_json,\n"
           "processing_batch_id = excluded.processing_batch_id,\n"
           "projection_ready = 0,\n"
           "embedding = NULL,\n"
           "searchable_text = NULL,\n"
           "updated_at = datetime('now')",
           {draft.intentID, draft.entityID, SQLValue::integer(draft.isNew ? 1 : 0), draft.type,
            draft.canonicalName, description, writeJsonCompact(nlohmann::json(draft.mergedAliases)),
            writeJsonCompact(draft.currentMetadata), optionalText(draft.firstSeen), draft.lastSeen,
            writeJsonCompact(nlohmann::json(sources)), draft.processingBatchID});
    if (auto intent = stagedIntentOfEntity(tx, draft.entityID)) {
        return std::move(*intent);
    }
    throw RepositoryError::inboxEventNotFound(draft.inboxID);
}

void MemoryRepository::writeEntity(Transaction& tx, const EntityWriteIntent& intent) {
    const std::string aliases = writeJsonCompact(nlohmann::json(intent.aliases));
    const std::string metadata = writeJsonCompact(intent.metadata);
    if (intent.isNew) {
        tx.run("INSERT INTO entities\n"
               "(id, type, name, description, aliases_json, metadata_json, first_seen_date, last_seen_date, "
               "created_at)\n"
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {intent.entityID, intent.type, intent.name, intent.description, aliases, metadata,
                optionalText(intent.firstSeenDate), optionalText(intent.lastSeenDate),
                isoTimestamp(clock_->now())});
    } else {
        tx.run("UPDATE entities\n"
               "SET description = ?, aliases_json = ?, metadata_json = ?,\n"
               "first_seen_date = COALESCE(first_seen_date, ?), last_seen_date = ?\n"
               "WHERE id = ?",
               {intent.description, aliases, metadata, optionalText(intent.firstSeenDate),
                optionalText(intent.lastSeenDate), intent.entityID});
    }
    replaceEntityAliases(tx, intent.entityID, intent.type, intent.aliases);
    tx.run("DELETE FROM vec_entities WHERE entity_id = ?", {intent.entityID});
    tx.run("INSERT INTO vec_entities (entity_id, embedding) VALUES (?, ?)",
           {intent.entityID, intent.embedding ? SQLValue::blob(*intent.embedding) : SQLValue::null()});
    tx.run("DELETE FROM fts_entities WHERE entity_id = ?", {intent.entityID});
    tx.run("INSERT INTO fts_entities(entity_id, searchable_text) VALUES (?, ?)",
           {intent.entityID, intent.searchableText.value_or("")});
}

void MemoryRepository::replaceEntityAliases(Transaction& tx, const std::string& entityID,
                                            const std::string& type,
                                            const std::vector<std::string>& aliases) {
    tx.run("DELETE FROM entity_aliases WHERE entity_id = ?", {entityID});
    for (const std::string& alias : aliases) {
        tx.run("INSERT OR IGNORE INTO entity_aliases (alias, type, entity_id) VALUES (?, ?, ?)",
               {alias, type, entityID});
    }
}

} // namespace kelvor
