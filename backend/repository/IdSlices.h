#pragma once

#include "repository/MemoryRepository.h"
#include "repository/MemoryRepositorySearchSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// IN lists of ids bound in slices, so that no statement binds more parameters
// than SQLite allows however many ids a deletion or a batch carries.
namespace kelvor::id_slices {

inline constexpr std::size_t sliceSize = 500;

inline SQLValue bound(std::int64_t id) {
    return SQLValue::integer(id);
}
inline SQLValue bound(const std::string& id) {
    return SQLValue::text(id);
}

// Calls f(slice) for consecutive slices of at most sliceSize ids, in order.
template <typename Id, typename F> void forEachSlice(const std::vector<Id>& ids, F&& f) {
    for (std::size_t start = 0; start < ids.size(); start += sliceSize) {
        const std::size_t length = std::min(sliceSize, ids.size() - start);
        f(std::span<const Id>(ids.data() + start, length));
    }
}

// `leading` bindings, then the slice's ids.
template <typename Id>
std::vector<SQLValue> bindings(std::span<const Id> slice, const std::vector<SQLValue>& leading = {}) {
    std::vector<SQLValue> values = leading;
    values.reserve(leading.size() + slice.size());
    for (const Id& id : slice) {
        values.push_back(bound(id));
    }
    return values;
}

// Runs prefix + "?,…,?" + suffix once per slice inside the caller's transaction;
// the sum of the changes the statements report.
template <typename Id>
std::int64_t runInSlices(MemoryRepository::Transaction& tx, const std::string& prefix,
                         const std::vector<Id>& ids, const std::string& suffix = ")",
                         const std::vector<SQLValue>& leading = {}) {
    std::int64_t changes = 0;
    forEachSlice(ids, [&](std::span<const Id> slice) {
        changes +=
            tx.run(prefix + search_support::placeholderList(slice.size()) + suffix, bindings(slice, leading));
    });
    return changes;
}

// The rows of prefix + "?,…,?" + suffix over every slice, slice after slice.
template <typename Id>
std::vector<Row> queryInSlices(MemoryRepository::Transaction& tx, const std::string& prefix,
                               const std::vector<Id>& ids, const std::string& suffix = ")") {
    std::vector<Row> rows;
    forEachSlice(ids, [&](std::span<const Id> slice) {
        auto part =
            tx.query(prefix + search_support::placeholderList(slice.size()) + suffix, bindings(slice));
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    });
    return rows;
}

// Runs each statement ("DELETE FROM t WHERE c IN (" …) over the ids, in order,
// inside the caller's transaction, and returns the changes the last one reported.
// Up to sliceSize ids are bound as one IN list; a larger set goes through a
// temporary id table, so each statement still runs once (a virtual table is
// scanned once, not once per slice).
template <typename Id>
std::int64_t deleteByIds(MemoryRepository::Transaction& tx, const std::vector<Id>& ids,
                         const std::vector<std::string>& statements) {
    std::int64_t changes = 0;
    if (ids.empty()) {
        return changes;
    }
    if (ids.size() <= sliceSize) {
        const std::vector<SQLValue> values = bindings(std::span<const Id>(ids));
        for (const std::string& statement : statements) {
            changes = tx.run(statement + search_support::placeholderList(ids.size()) + ")", values);
        }
        return changes;
    }
    tx.execute("CREATE TEMP TABLE IF NOT EXISTS removal_ids (id PRIMARY KEY) WITHOUT ROWID");
    tx.execute("DELETE FROM temp.removal_ids");
    forEachSlice(ids, [&](std::span<const Id> slice) {
        std::string values;
        for (std::size_t i = 0; i < slice.size(); ++i) {
            values += i == 0 ? "(?)" : ",(?)";
        }
        tx.run("INSERT OR IGNORE INTO temp.removal_ids (id) VALUES " + values, bindings(slice));
    });
    for (const std::string& statement : statements) {
        changes = tx.run(statement + "SELECT id FROM temp.removal_ids)");
    }
    tx.execute("DELETE FROM temp.removal_ids");
    return changes;
}

} // namespace kelvor::id_slices
