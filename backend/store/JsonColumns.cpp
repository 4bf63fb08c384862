#include "store/JsonColumns.h"

#include "util/Json.h"

#include <cmath>
#include <limits>

namespace kelvor {

namespace {

std::optional<nlohmann::json> readColumn(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return readJson(*text, JsonFragments::refused);
}

std::optional<std::int64_t> int64Element(const nlohmann::json& element) {
    if (element.is_boolean()) {
        return element.get<bool>() ? 1 : 0;
    }
    if (element.is_number_integer() && !element.is_number_unsigned()) {
        return element.get<std::int64_t>();
    }
    if (element.is_number_unsigned()) {
        const auto value = element.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    if (element.is_number_float()) {
        // 2^63 is exact as a double; the cast is defined only inside [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        const double truncated = std::trunc(element.get<double>());
        if (!(truncated >= -limit && truncated < limit)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    return std::nullopt;
}

} // namespace

nlohmann::json decodeJSONDictionary(const std::optional<std::string>& text) {
    auto value = readColumn(text);
    if (!value || !value->is_object()) {
        return nlohmann::json::object();
    }
    return std::move(*value);
}

std::vector<std::string> decodeJSONStringArray(const std::optional<std::string>& text) {
    const auto value = readColumn(text);
    if (!value || !value->is_array()) {
        return {};
    }
    std::vector<std::string> result;
    result.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) {
            return {};
        }
        result.push_back(element.get<std::string>());
    }
    return result;
}

std::vector<std::int64_t> decodeJSONInt64Array(const std::optional<std::string>& text) {
    const auto value = readColumn(text);
    if (!value || !value->is_array()) {
        return {};
    }
    std::vector<std::int64_t> result;
    result.reserve(value->size());
    for (const auto& element : *value) {
        const auto number = int64Element(element);
        if (!number) {
            return {};
        }
        result.push_back(*number);
    }
    return result;
}

} // namespace kelvor
