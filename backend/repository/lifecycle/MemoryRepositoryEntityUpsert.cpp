#include "platform/random/SecureRandom.h"
#include "repository/EntityNames.h"
#include "repository/MemoryRepository.h"
#include "store/JsonColumns.h"
#include "store/RepositoryError.h"
#include "store/Searchable.h"
#include "store/Timestamps.h"
#include "util/Json.h"
#include "util/Text.h"
#include "util/Uuid.h"

namespace kelvor {

Entity MemoryRepository::upsertEntity(const std::string& type, const std::string& name,
                                      const std::string& description,
                                      const std::optional<std::vector<std::string>>& aliases,
                                      const std::optional<nlohmann::json>& metadata,
                                      const std::optional<std::string>& seenDate, std::stop_token stop) {
    const std::string normalisedName = entity_names::normalisedName(name);
    std::vector<std::string> givenAliases;
    for (const std::string& alias : aliases.value_or(std::vector<std::string>{})) {
        if (!trimmedView(alias).empty()) {
            givenAliases.push_back(alias);
        }
    }
    givenAliases = entity_names::normalisedAliases(givenAliases, normalisedName);
    const nlohmann::json givenMetadata =
        metadata && metadata->is_object() ? *metadata : nlohmann::json::object();
    const std::string seen = seenDate.value_or(isoDate(clock_->now()));

    const EntityMatch match =
        transaction([&](Transaction& tx) { return findEntity(tx, type, normalisedName, givenAliases); });

    std::string id;
    std::string storedName = normalisedName;
    std::string storedDescription = description;
    std::vector<std::string> storedAliases = givenAliases;
    nlohmann::json storedMetadata = givenMetadata;
    std::string lastSeen = seen;
    if (match.row) {
        const Row& row = *match.row;
        id = row.string("id").value_or("");
        storedName = row.string("name").value_or(normalisedName);
        const std::string current = row.string("description").value_or("");
        if (description.empty()) {
            storedDescription = current;
        } else if (!current.empty()) {
            storedDescription = mergeDescriptions(type, storedName, current, description, stop);
        }
        std::vector<std::string> candidates = decodeJSONStringArray(row.string("aliases_json"));
        candidates.insert(candidates.end(), givenAliases.begin(), givenAliases.end());
        if (match.viaAlias) {
            candidates.push_back(normalisedName);
        }
        storedAliases = entity_names::aliasSet(candidates, storedName);
        storedMetadata = decodeJSONDictionary(row.string("metadata_json"));
        for (const auto& [key, value] : givenMetadata.items()) {
            storedMetadata[key] = value;
        }
        lastSeen = entity_names::laterDate(seen, row.string("last_seen_date").value_or(""));
    } else {
        id = randomUuid().upperText();
    }

    const Blob embedding =
        embeddingBlob(embed(entityEmbeddingText(type, storedName, storedDescription, storedAliases), stop));

    return transaction([&](Transaction& tx) {
        const std::string aliasesText = writeJsonCompact(nlohmann::json(storedAliases));
        const std::string metadataText = writeJsonCompact(storedMetadata);
        if (match.row) {
            tx.run("UPDATE entities SET description = ?, aliases_json = ?, metadata_json = ?, last_seen_date "
                   "= ?\n"
                   "WHERE id = ?",
                   {storedDescription, aliasesText, metadataText, lastSeen, id});
        } else {
            tx.run(
                "INSERT INTO entities\n"
                "(id, type, name, description, aliases_json, metadata_json, first_seen_date, last_seen_date, "
                "created_at)\n"
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {id, type, storedName, storedDescription, aliasesText, metadataText, seen, lastSeen,
                 isoTimestamp(clock_->now())});
        }
        // Deleted since the lookup: nothing to update.
        if (tx.query("SELECT aliases_json, description FROM entities WHERE id = ?", {id}).empty()) {
            throw RepositoryError::inboxEventNotFound(0);
        }
        tx.run("DELETE FROM vec_entities WHERE entity_id = ?", {id});
        tx.run("INSERT INTO vec_entities (entity_id, embedding) VALUES (?, ?)",
               {id, SQLValue::blob(embedding)});
        replaceEntityAliases(tx, id, type, storedAliases);
        const auto stored = tx.query("SELECT description, metadata_json FROM entities WHERE id = ?", {id});
        const Row& row = stored.at(0);
        tx.run("DELETE FROM fts_entities WHERE entity_id = ?", {id});
        tx.run(
            "INSERT INTO fts_entities(entity_id, searchable_text) VALUES (?, ?)",
            {id, entitySearchableText(type, storedName, storedAliases, row.string("description").value_or(""),
                                      decodeJSONDictionary(row.string("metadata_json")))});
        const auto entity = tx.query("SELECT * FROM entities WHERE id = ?", {id});
        if (entity.empty()) {
            throw RepositoryError::inboxEventNotFound(0);
        }
        return Entity::fromRow(entity.front());
    });
}

} // namespace kelvor
