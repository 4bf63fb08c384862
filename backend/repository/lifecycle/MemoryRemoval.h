#pragma once

#include "repository/MemoryRepository.h"

#include <cstdint>
#include <string>
#include <vector>

// Removal of events and entities with their vector and full-text rows, shared by
// single deletions, window deletions, the sweeps and the reaper. Each runs inside
// the caller's transaction; links, aliases and batch-log rows go by cascade.
namespace kelvor::memory_removal {

// The ids the query returns (its first column, named "id"), in order.
std::vector<std::int64_t> eventIDs(MemoryRepository::Transaction& tx, const std::string& sql,
                                   const std::vector<SQLValue>& values = {});
std::vector<std::string> entityIDs(MemoryRepository::Transaction& tx, const std::string& sql,
                                   const std::vector<SQLValue>& values = {});

// The rows removed from raw_events, respectively entities.
std::int64_t removeEvents(MemoryRepository::Transaction& tx, const std::vector<std::int64_t>& ids);
std::int64_t removeEntities(MemoryRepository::Transaction& tx, const std::vector<std::string>& ids);

} // namespace kelvor::memory_removal
