#pragma once

#include "store/SQLValue.h"
#include "util/Json.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Small steps the repository's operations share when they turn rows into
// records and lists into bindings. No database access of their own.
namespace kelvor::repository_rows {

template <typename Record> std::vector<Record> decodeAll(const std::vector<Row>& rows) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const Row& row : rows) {
        records.push_back(Record::fromRow(row));
    }
    return records;
}

template <typename Record> std::optional<Record> decodeFirst(const std::vector<Row>& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    return Record::fromRow(rows.front());
}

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

// Compact JSON text of a dictionary column; null stands for an empty one. Text
// that is not valid UTF-8 is written with U+FFFD rather than losing the object.
// Anything but an object or null is refused (std::invalid_argument).
inline std::string objectText(const nlohmann::json& value, const char* what) {
    if (value.is_null()) {
        return "{}";
    }
    if (!value.is_object()) {
        throw std::invalid_argument(std::string("MemoryRepository: ") + what + " must be a JSON object");
    }
    return writeJsonCompact(value);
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
