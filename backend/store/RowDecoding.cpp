#include "store/RowDecoding.h"

#include "store/JsonColumns.h"

namespace kelvor::rowdecoding {

std::string text(const Row& row, const std::string& column, const std::string& fallback) {
    return row.string(column).value_or(fallback);
}

std::optional<std::string> optionalText(const Row& row, const std::string& column) {
    return row.string(column);
}

std::int64_t integer(const Row& row, const std::string& column) {
    return row.int64(column).value_or(0);
}

std::optional<std::int64_t> optionalInteger(const Row& row, const std::string& column) {
    return row.int64(column);
}

double real(const Row& row, const std::string& column) {
    return row.doubleValue(column).value_or(0.0);
}

std::optional<double> optionalReal(const Row& row, const std::string& column) {
    return row.doubleValue(column);
}

bool flag(const Row& row, const std::string& column, bool fallback) {
    const auto value = row.int64(column);
    return value ? *value != 0 : fallback;
}

Blob bytes(const Row& row, const std::string& column) {
    return row.data(column).value_or(Blob{});
}

std::optional<Blob> optionalBytes(const Row& row, const std::string& column) {
    return row.data(column);
}

nlohmann::json jsonObject(const Row& row, const std::string& column) {
    return decodeJSONDictionary(row.string(column));
}

std::vector<std::string> stringList(const Row& row, const std::string& column) {
    return decodeJSONStringArray(row.string(column));
}

std::vector<std::int64_t> int64List(const Row& row, const std::string& column) {
    return decodeJSONInt64Array(row.string(column));
}

} // namespace kelvor::rowdecoding
