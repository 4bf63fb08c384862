#include "repository/lifecycle/MemoryRemoval.h"

#include "repository/IdSlices.h"

namespace kelvor::memory_removal {

std::vector<std::int64_t> eventIDs(MemoryRepository::Transaction& tx, const std::string& sql,
                                   const std::vector<SQLValue>& values) {
    std::vector<std::int64_t> ids;
    for (const Row& row : tx.query(sql, values)) {
        if (const auto id = row.int64("id")) {
            ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<std::string> entityIDs(MemoryRepository::Transaction& tx, const std::string& sql,
                                   const std::vector<SQLValue>& values) {
    std::vector<std::string> ids;
    for (const Row& row : tx.query(sql, values)) {
        if (auto id = row.string("id")) {
            ids.push_back(std::move(*id));
        }
    }
    return ids;
}

std::int64_t removeEvents(MemoryRepository::Transaction& tx, const std::vector<std::int64_t>& ids) {
    return id_slices::deleteByIds(tx, ids,
                                  {"DELETE FROM vec_raw_events WHERE event_id IN (",
                                   "DELETE FROM fts_raw_events WHERE rowid IN (",
                                   "DELETE FROM raw_events WHERE id IN ("});
}

std::int64_t removeEntities(MemoryRepository::Transaction& tx, const std::vector<std::string>& ids) {
    return id_slices::deleteByIds(tx, ids,
                                  {"DELETE FROM vec_entities WHERE entity_id IN (",
                                   "DELETE FROM fts_entities WHERE entity_id IN (",
                                   "DELETE FROM entities WHERE id IN ("});
}

} // namespace kelvor::memory_removal
