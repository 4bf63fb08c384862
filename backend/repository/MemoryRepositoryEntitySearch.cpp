#include "repository/EntityNames.h"
#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"

namespace kelvor {

namespace {

constexpr const char* entityByTypeAndNameSQL = "SELECT * FROM entities WHERE type = ? AND name = ?";

std::optional<Entity> firstEntity(const std::vector<Row>& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    return Entity::fromRow(rows.front());
}

} // namespace

std::vector<EntitySearchHit> MemoryRepository::hybridSearchEntities(const std::string& query,
                                                                    std::int64_t limit,
                                                                    const std::optional<std::string>& type,
                                                                    HybridSearchMode mode, std::int64_t rrfK,
                                                                    double vectorWeight, double lexicalWeight,
                                                                    std::stop_token stop) {
    const std::int64_t n = candidateLimit(limit);
    const RankFusionParameters parameters{rrfK, vectorWeight, lexicalWeight};

    // The model call comes before the monitor is taken.
    std::optional<Blob> embedding;
    if (runsVectorLeg(mode)) {
        embedding = embeddingBlob(embed(query, std::move(stop)));
    }

    return withDatabase([&](Database& db) {
        const auto readId = [](const Row& row) { return row.string("entity_id"); };
        RankMap<std::string> vectorRanks;
        if (embedding) {
            for (const Row& row :
                 db.query("SELECT entity_id FROM vec_entities\nWHERE embedding MATCH ? ORDER BY "
                          "distance LIMIT " +
                              std::to_string(search_support::nearestNeighbourLimit(n)),
                          {SQLValue::blob(*embedding)})) {
                if (const auto id = readId(row)) {
                    vectorRanks.append(*id);
                } else {
                    vectorRanks.skip();
                }
            }
        }
        RankMap<std::string> lexicalRanks;
        if (runsLexicalLeg(mode) && isLexicalQuery(query)) {
            lexicalRanks = search_support::lexicalRanks<std::string>(
                db,
                {"SELECT entity_id FROM fts_entities\nWHERE fts_entities MATCH ? ORDER BY rank LIMIT " +
                     std::to_string(n),
                 {SQLValue::text(ftsPhrase(query))}},
                readId);
        }

        return search_support::fuseEntityCandidates(db, vectorRanks, lexicalRanks, type, parameters, limit);
    });
}

std::vector<Entity> MemoryRepository::recentEntities(const std::optional<std::string>& type,
                                                     std::int64_t limit) {
    return withDatabase([&](Database& db) {
        const auto rows =
            type ? db.query("SELECT * FROM entities WHERE type = ? ORDER BY last_seen_date DESC LIMIT ?",
                            {SQLValue::text(*type), SQLValue::integer(limit)})
                 : db.query("SELECT * FROM entities ORDER BY last_seen_date DESC LIMIT ?",
                            {SQLValue::integer(limit)});
        std::vector<Entity> entities;
        entities.reserve(rows.size());
        for (const Row& row : rows) {
            entities.push_back(Entity::fromRow(row));
        }
        return entities;
    });
}

std::optional<Entity> MemoryRepository::entity(const std::string& id) {
    return withDatabase([&](Database& db) {
        return firstEntity(db.query("SELECT * FROM entities WHERE id = ?", {SQLValue::text(id)}));
    });
}

std::optional<Entity> MemoryRepository::entityByTypeAndName(const std::string& type,
                                                            const std::string& name) {
    return withDatabase([&](Database& db) {
        return firstEntity(
            db.query(entityByTypeAndNameSQL,
                     {SQLValue::text(type), SQLValue::text(entity_names::normalisedName(name))}));
    });
}

MemoryRepository::EntityMatch MemoryRepository::findEntity(Transaction& tx, const std::string& type,
                                                           const std::string& name,
                                                           const std::vector<std::string>& aliases) {
    if (auto rows = tx.query(entityByTypeAndNameSQL, {SQLValue::text(type), SQLValue::text(name)});
        !rows.empty()) {
        return {std::move(rows.front()), false};
    }
    if (auto rows = tx.query(
            "SELECT e.* FROM entities e\nJOIN entity_aliases a ON e.id = a.entity_id\nWHERE a.type = "
            "? AND a.alias = ?",
            {SQLValue::text(type), SQLValue::text(name)});
        !rows.empty()) {
        return {std::move(rows.front()), true};
    }
    for (const std::string& alias : aliases) {
        if (auto rows = tx.query(entityByTypeAndNameSQL, {SQLValue::text(type), SQLValue::text(alias)});
            !rows.empty()) {
            return {std::move(rows.front()), true};
        }
    }
    return {std::nullopt, false};
}

} // namespace kelvor
