#pragma once

#include "store/SQLValue.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

// Lists of values that reach SQL. SQLite refuses a statement that binds more than
// 32,766 values, so long lists go in slices or as one JSON array.
namespace kelvor::bound_lists {

// Id lists are bound in slices of at most this many values.
inline constexpr std::size_t sliceSize = 10'000;
// Filter lists longer than this are bound as one JSON array read through json_each.
inline constexpr std::size_t inlineListLimit = 1'000;

// "?,?,?" for an IN list of `count` values.
std::string placeholderList(std::size_t count);

// "column IN (?,?)" with one placeholder per value, or for a long list
// "column IN (SELECT value FROM json_each(?))" with the values as one JSON array.
// The values (integers or text) are appended to `bindings`.
std::string inCondition(const std::string& column, const std::vector<SQLValue>& values,
                        std::vector<SQLValue>& bindings);

// Calls f(std::span<const T>) for consecutive slices of at most sliceSize values.
template <typename T, typename F> void forEachSlice(const std::vector<T>& values, F&& f) {
    for (std::size_t first = 0; first < values.size(); first += sliceSize) {
        const std::size_t count = std::min(sliceSize, values.size() - first);
        f(std::span<const T>(values.data() + first, count));
    }
}

} // namespace kelvor::bound_lists
