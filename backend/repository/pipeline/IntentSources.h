#pragma once

#include "repository/MemoryRepository.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvor::intent_sources {

// For each staged intent the query returns (columns intent_id and
// source_inbox_ids_json), keeps the sources `keep` accepts; an intent left
// without any source is dropped. Runs inside the caller's transaction.
void retain(MemoryRepository::Transaction& tx, const std::string& sql, const std::vector<SQLValue>& values,
            const std::function<bool(std::int64_t)>& keep);

} // namespace kelvor::intent_sources
