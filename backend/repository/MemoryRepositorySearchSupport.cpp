#include "repository/MemoryRepositorySearchSupport.h"

#include "util/Text.h"

namespace kelvor::search_support {

std::string placeholderList(std::size_t count) {
    std::string list;
    list.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            list.push_back(',');
        }
        list.push_back('?');
    }
    return list;
}

std::vector<RawEventSearchHit> fuseEventCandidates(Database& db, const RankMap<std::int64_t>& vector,
                                                   const RankMap<std::int64_t>& lexical,
                                                   const RankFusionParameters& parameters,
                                                   std::int64_t limit) {
    const std::vector<std::int64_t> candidates = candidateIds(vector, lexical);
    std::vector<RawEventSearchHit> hits;
    if (candidates.empty()) {
        return hits;
    }
    std::vector<SQLValue> bindings;
    bindings.reserve(candidates.size());
    for (const std::int64_t id : candidates) {
        bindings.push_back(SQLValue::integer(id));
    }
    const auto rows = db.query(
        "SELECT * FROM raw_events WHERE id IN (" + placeholderList(candidates.size()) + ")", bindings);
    hits.reserve(rows.size());
    for (const Row& row : rows) {
        const std::optional<std::int64_t> id = row.int64("id");
        if (!id) {
            continue;
        }
        const FusedRanks ranks = fuseRanks(*id, vector, lexical, parameters);
        hits.push_back({RawEvent::fromRow(row), ranks.score, ranks.vecRank, ranks.ftsRank});
    }
    orderAndCut(hits, limit);
    return hits;
}

std::vector<EntitySearchHit> fuseEntityCandidates(Database& db, const RankMap<std::string>& vector,
                                                  const RankMap<std::string>& lexical,
                                                  const std::optional<std::string>& type,
                                                  const RankFusionParameters& parameters,
                                                  std::int64_t limit) {
    const std::vector<std::string> candidates = candidateIds(vector, lexical);
    std::vector<EntitySearchHit> hits;
    if (candidates.empty()) {
        return hits;
    }
    std::vector<SQLValue> bindings;
    bindings.reserve(candidates.size());
    for (const std::string& id : candidates) {
        bindings.push_back(SQLValue::text(id));
    }
    // Incubating entities stay invisible to the search, though the legs ranked them.
    const auto rows = db.query("SELECT * FROM entities WHERE id IN (" + placeholderList(candidates.size()) +
                                   ") AND promoted_at IS NOT NULL",
                               bindings);
    hits.reserve(rows.size());
    for (const Row& row : rows) {
        if (type) {
            const std::optional<std::string> rowType = row.string("type");
            if (!rowType || !nfcEqual(*rowType, *type)) {
                continue;
            }
        }
        const std::optional<std::string> id = row.string("id");
        if (!id) {
            continue;
        }
        const FusedRanks ranks = fuseRanks(*id, vector, lexical, parameters);
        hits.push_back({Entity::fromRow(row), ranks.score, ranks.vecRank, ranks.ftsRank});
    }
    orderAndCut(hits, limit);
    return hits;
}

} // namespace kelvor::search_support
