#pragma once

#include "store/SQLValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Small steps the repository's operations share when they turn rows into
// records and lists into bindings. No database access of their own.
namespace kelvor::repository_rows {

// The integer values of one column, rows without an integer skipped.
inline std::vector<std::int64_t> integerColumn(const std::vector<Row>& rows, const std::string& column) {
    std::vector<std::int64_t> values;
    values.reserve(rows.size());
    for (const Row& row : rows) {
        if (const auto value = row.int64(column)) {
            values.push_back(*value);
        }
    }
    return values;
}

// The text values of one column, rows without text skipped.
inline std::vector<std::string> textColumn(const std::vector<Row>& rows, const std::string& column) {
    std::vector<std::string> values;
    values.reserve(rows.size());
    for (const Row& row : rows) {
        if (auto value = row.string(column)) {
            values.push_back(std::move(*value));
        }
    }
    return values;
}

// The first row's integer in `column`, 0 when there is none (COUNT(*) reads).
inline std::int64_t firstInteger(const std::vector<Row>& rows, const std::string& column) {
    return rows.empty() ? 0 : rows.front().int64(column).value_or(0);
}

// The value, or NULL when absent.
template <typename T> SQLValue nullable(const std::optional<T>& value) {
    return value ? SQLValue(*value) : SQLValue::null();
}

template <typename T> std::vector<SQLValue> bindings(const std::vector<T>& values) {
    std::vector<SQLValue> result;
    result.reserve(values.size());
    for (const T& value : values) {
        result.emplace_back(value);
    }
    return result;
}

} // namespace kelvor::repository_rows
