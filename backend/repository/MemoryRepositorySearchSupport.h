#pragma once

#include "repository/FtsQuery.h"
#include "repository/ReciprocalRankFusion.h"
#include "store/Database.h"
#include "store/EntityRecords.h"
#include "store/RawEventRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Steps the repository's hybrid searches share. They run on a connection the
// caller already holds; the repository calls them under its monitor.
namespace kelvor::search_support {

// The most neighbours one sqlite-vec query may ask for; a larger k fails the query.
inline constexpr std::int64_t maxNearestNeighbours = 4096;

// "?,?,?" for an IN list of `count` values.
std::string placeholderList(std::size_t count);

// Runs a lexical leg and ranks its rows by position. The leg is best effort: a
// statement FTS5 refuses leaves the search to its vector leg alone.
template <typename Id, typename ReadId>
RankMap<Id> lexicalRanks(Database& db, const FtsStatement& statement, ReadId&& readId) {
    RankMap<Id> ranks;
    std::vector<Row> rows;
    try {
        rows = db.query(statement.sql, statement.bindings);
    } catch (const DatabaseError&) {
        return ranks;
    }
    for (const Row& row : rows) {
        const std::optional<Id> id = readId(row);
        if (id) {
            ranks.append(*id);
        } else {
            ranks.skip();
        }
    }
    return ranks;
}

// The fusion of an event search: one statement reads the candidates' rows, which
// are scored in the order it returns them, then ordered and cut to `limit`.
std::vector<RawEventSearchHit> fuseEventCandidates(Database& db, const RankMap<std::int64_t>& vector,
                                                   const RankMap<std::int64_t>& lexical,
                                                   const RankFusionParameters& parameters,
                                                   std::int64_t limit);

// The same for entities: only promoted entities, and only those of `type` when given
// (canonically equivalent text, letter case counts).
std::vector<EntitySearchHit> fuseEntityCandidates(Database& db, const RankMap<std::string>& vector,
                                                  const RankMap<std::string>& lexical,
                                                  const std::optional<std::string>& type,
                                                  const RankFusionParameters& parameters, std::int64_t limit);

} // namespace kelvor::search_support
