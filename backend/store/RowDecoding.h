#pragma once

#include "store/SQLValue.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The one decoding rule of every memory record: a field reads one column by
// name and takes its value only when the storage class is the expected one; a
// missing column, a NULL or any other class gives the field's default. There is
// no conversion between integer and real, and decoding never fails.
namespace kelvor::rowdecoding {

std::string text(const Row& row, const std::string& column, const std::string& fallback = {});
std::optional<std::string> optionalText(const Row& row, const std::string& column);
std::int64_t integer(const Row& row, const std::string& column);
std::optional<std::int64_t> optionalInteger(const Row& row, const std::string& column);
double real(const Row& row, const std::string& column);
std::optional<double> optionalReal(const Row& row, const std::string& column);
// True when the integer column is not 0.
bool flag(const Row& row, const std::string& column, bool fallback = false);
Blob bytes(const Row& row, const std::string& column);
std::optional<Blob> optionalBytes(const Row& row, const std::string& column);

// JSON text columns, through the column decoders: empty when unreadable.
nlohmann::json jsonObject(const Row& row, const std::string& column);
std::vector<std::string> stringList(const Row& row, const std::string& column);
std::vector<std::int64_t> int64List(const Row& row, const std::string& column);

// Every row decoded with Record::fromRow, in order.
template <typename Record> std::vector<Record> decodeAll(const std::vector<Row>& rows) {
    std::vector<Record> records;
    records.reserve(rows.size());
    for (const Row& row : rows) {
        records.push_back(Record::fromRow(row));
    }
    return records;
}

// The first row decoded, or none.
template <typename Record> std::optional<Record> decodeFirst(const std::vector<Row>& rows) {
    if (rows.empty()) {
        return std::nullopt;
    }
    return Record::fromRow(rows.front());
}

} // namespace kelvor::rowdecoding
