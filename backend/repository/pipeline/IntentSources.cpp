#include "repository/pipeline/IntentSources.h"

#include "store/JsonColumns.h"
#include "util/Json.h"

namespace kelvor::intent_sources {

void retain(MemoryRepository::Transaction& tx, const std::string& sql, const std::vector<SQLValue>& values,
            const std::function<bool(std::int64_t)>& keep) {
    for (const Row& row : tx.query(sql, values)) {
        const auto intentID = row.string("intent_id");
        if (!intentID) {
            continue;
        }
        const auto sources = decodeJSONInt64Array(row.string("source_inbox_ids_json"));
        std::vector<std::int64_t> kept;
        for (const std::int64_t source : sources) {
            if (keep(source)) {
                kept.push_back(source);
            }
        }
        if (kept.size() == sources.size()) {
            continue;
        }
        if (kept.empty()) {
            tx.run("DELETE FROM entity_write_intents WHERE intent_id = ?", {*intentID});
        } else {
            tx.run("UPDATE entity_write_intents SET source_inbox_ids_json = ?, updated_at = datetime('now')\n"
                   "WHERE intent_id = ?",
                   {writeJsonCompact(nlohmann::json(kept)), *intentID});
        }
    }
}

} // namespace kelvor::intent_sources
