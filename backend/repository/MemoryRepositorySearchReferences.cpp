#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"

#include <algorithm>

namespace kelvor {

namespace {

template <typename Id> std::vector<Id> distinctSorted(std::vector<Id> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

} // namespace

void MemoryRepository::incrementCounter(Transaction& tx, const std::string& kind) {
    // Slot 0 of the kind's weekly retrieval window.
    tx.run("INSERT INTO memory_counters (key, value) VALUES (?, 1)\nON CONFLICT(key) DO UPDATE SET value = "
           "value + 1, "
           "updated_at = datetime('now')",
           {SQLValue::text("retr_" + kind + "_w0")});
}

void MemoryRepository::bumpEventReferences(const std::vector<std::int64_t>& eventIDs) {
    const std::vector<std::int64_t> ids = distinctSorted(eventIDs);
    transaction([&](Transaction& tx) {
        // The counter counts searches, so an empty hit list still counts.
        incrementCounter(tx, "events");
        if (ids.empty()) {
            return;
        }
        std::vector<SQLValue> bindings;
        bindings.reserve(ids.size());
        for (const std::int64_t id : ids) {
            bindings.push_back(SQLValue::integer(id));
        }
        tx.run("UPDATE raw_events SET reference_score = reference_score + 1.0 WHERE id IN (" +
                   search_support::placeholderList(ids.size()) + ")",
               bindings);
    });
}

void MemoryRepository::bumpEntityReferences(const std::vector<std::string>& entityIDs) {
    const std::vector<std::string> ids = distinctSorted(entityIDs);
    transaction([&](Transaction& tx) {
        incrementCounter(tx, "entities");
        if (ids.empty()) {
            return;
        }
        std::vector<SQLValue> bindings;
        bindings.reserve(ids.size());
        for (const std::string& id : ids) {
            bindings.push_back(SQLValue::text(id));
        }
        tx.run("UPDATE entities SET reference_score = reference_score + 1.0 WHERE id IN (" +
                   search_support::placeholderList(ids.size()) + ")",
               bindings);
    });
}

} // namespace kelvor
