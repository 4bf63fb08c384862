#include "store/SQLValue.h"

namespace kelvor {

std::optional<std::int64_t> SQLValue::asInteger() const {
    if (const auto* v = std::get_if<0>(&storage_)) {
        return *v;
    }
    return std::nullopt;
}

std::optional<double> SQLValue::asReal() const {
    if (const auto* v = std::get_if<1>(&storage_)) {
        return *v;
    }
    return std::nullopt;
}

std::optional<std::string> SQLValue::asText() const {
    if (const auto* v = std::get_if<2>(&storage_)) {
        return *v;
    }
    return std::nullopt;
}

std::optional<Blob> SQLValue::asBlob() const {
    if (const auto* v = std::get_if<3>(&storage_)) {
        return *v;
    }
    return std::nullopt;
}

std::optional<SQLValue> Row::value(const std::string& column) const {
    const auto it = values.find(column);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::int64_t> Row::int64(const std::string& column) const {
    const auto it = values.find(column);
    return it == values.end() ? std::nullopt : it->second.asInteger();
}

std::optional<double> Row::doubleValue(const std::string& column) const {
    const auto it = values.find(column);
    return it == values.end() ? std::nullopt : it->second.asReal();
}

std::optional<std::string> Row::string(const std::string& column) const {
    const auto it = values.find(column);
    return it == values.end() ? std::nullopt : it->second.asText();
}

std::optional<Blob> Row::data(const std::string& column) const {
    const auto it = values.find(column);
    return it == values.end() ? std::nullopt : it->second.asBlob();
}

bool Row::isNull(const std::string& column) const {
    const auto it = values.find(column);
    return it != values.end() && it->second.isNull();
}

} // namespace kelvor
