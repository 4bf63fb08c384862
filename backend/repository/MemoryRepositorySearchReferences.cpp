#include "repository/BoundLists.h"
#include "repository/MemoryRepository.h"

#include <algorithm>

namespace kelvor {

namespace {

template <typename Id> std::vector<Id> distinctSorted(std::vector<Id> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// One more reference for each listed row of `table`, in slices of bounded size.
template <typename Id>
void bumpInSlices(MemoryRepository::Transaction& tx, const std::string& table, const std::vector<Id>& ids) {
    bound_lists::forEachSlice(ids, [&](std::span<const Id> slice) {
        const std::vector<SQLValue> bindings(slice.begin(), slice.end());
        tx.run("UPDATE " + table + " SET reference_score = reference_score + 1.0 WHERE id IN (" +
                   bound_lists::placeholderList(slice.size()) + ")",
               bindings);
    });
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
        bumpInSlices(tx, "raw_events", ids);
    });
}

void MemoryRepository::bumpEntityReferences(const std::vector<std::string>& entityIDs) {
    const std::vector<std::string> ids = distinctSorted(entityIDs);
    transaction([&](Transaction& tx) {
        incrementCounter(tx, "entities");
        if (ids.empty()) {
            return;
        }
        bumpInSlices(tx, "entities", ids);
    });
}

} // namespace kelvor
