#include "repository/MemoryRepositorySearchSupport.h"

#include "util/Text.h"

#include <iterator>
#include <span>

namespace kelvor::search_support {

namespace {

SQLValue boundId(std::int64_t id) {
    return SQLValue::integer(id);
}
SQLValue boundId(const std::string& id) {
    return SQLValue::text(id);
}

// The candidates' rows, read in slices so that no statement binds too many values;
// the rows come in the order of the slices.
template <typename Id>
std::vector<Row> candidateRows(Database& db, const std::string& head, const std::string& tail,
                               const std::vector<Id>& candidates) {
    std::vector<Row> rows;
    bound_lists::forEachSlice(candidates, [&](std::span<const Id> slice) {
        std::vector<SQLValue> bindings;
        bindings.reserve(slice.size());
        for (const Id& id : slice) {
            bindings.push_back(boundId(id));
        }
        std::vector<Row> sliceRows = db.query(head + placeholderList(slice.size()) + tail, bindings);
        rows.insert(rows.end(), std::make_move_iterator(sliceRows.begin()),
                    std::make_move_iterator(sliceRows.end()));
    });
    return rows;
}

} // namespace

std::vector<RawEventSearchHit> fuseEventCandidates(Database& db, const RankMap<std::int64_t>& vector,
                                                   const RankMap<std::int64_t>& lexical,
                                                   const RankFusionParameters& parameters,
                                                   std::int64_t limit) {
    const std::vector<std::int64_t> candidates = candidateIds(vector, lexical);
    std::vector<RawEventSearchHit> hits;
    if (candidates.empty()) {
        return hits;
    }
    const std::vector<Row> rows =
        candidateRows(db, "SELECT * FROM raw_events WHERE id IN (", ")", candidates);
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
    // Incubating entities stay invisible to the search, though the legs ranked them.
    const std::vector<Row> rows = candidateRows(db, "SELECT * FROM entities WHERE id IN (",
                                                ") AND promoted_at IS NOT NULL", candidates);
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
