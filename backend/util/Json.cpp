#include "util/Json.h"

#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvor {

namespace {

constexpr auto replaceInvalid = nlohmann::json::error_handler_t::replace;

bool isInteger(const nlohmann::json& v) noexcept {
    return v.is_number_integer();
}

bool integersEqual(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    const nlohmann::json& s = a.is_number_unsigned() ? b : a;
    const nlohmann::json& u = a.is_number_unsigned() ? a : b;
    const auto signedValue = s.get<std::int64_t>();
    return signedValue >= 0 && static_cast<std::uint64_t>(signedValue) == u.get<std::uint64_t>();
}

// Exact comparison of an integer with a floating-point number: equal only when
// the number is integral and the two denote the same value.
bool integerEqualsDouble(const nlohmann::json& integer, double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) {
        return false;
    }
    constexpr double twoTo63 = 9223372036854775808.0;
    if (integer.is_number_unsigned()) {
        return d >= 0 && d < 2 * twoTo63 && static_cast<std::uint64_t>(d) == integer.get<std::uint64_t>();
    }
    return d >= -twoTo63 && d < twoTo63 && static_cast<std::int64_t>(d) == integer.get<std::int64_t>();
}

template <typename Json> std::optional<Json> readAs(std::string_view text, JsonFragments fragments) {
    if (jsonNestingDepth(text) > maxJsonDepth) {
        return std::nullopt;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    if (fragments == JsonFragments::refused && !value.is_object() && !value.is_array()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::size_t jsonNestingDepth(std::string_view text) noexcept {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            break;
        case ']':
        case '}':
            depth = depth > 0 ? depth - 1 : 0;
            break;
        default:
            break;
        }
    }
    return deepest;
}

nlohmann::json parseJsonDocument(std::string_view text) {
    if (const std::size_t depth = jsonNestingDepth(text); depth > maxJsonDepth) {
        throw nlohmann::json::parse_error::create(101, 0,
                                                  "JSON nested " + std::to_string(depth) +
                                                      " levels deep; at most " +
                                                      std::to_string(maxJsonDepth) + " are read",
                                                  nullptr);
    }
    return nlohmann::json::parse(text.begin(), text.end());
}

std::string writeJsonCompact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, replaceInvalid);
}

std::string writeJsonCompact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string writeJsonSortedCompact(const nlohmann::ordered_json& value) {
    return writeJsonCompact(nlohmann::json(value));
}

std::string writeJsonPretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, replaceInvalid);
}

std::optional<nlohmann::json> readJson(std::string_view text, JsonFragments fragments) {
    return readAs<nlohmann::json>(text, fragments);
}

std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text, JsonFragments fragments) {
    return readAs<nlohmann::ordered_json>(text, fragments);
}

std::optional<nlohmann::json> readJsonObject(std::string_view text) {
    auto value = readJson(text, JsonFragments::refused);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

static bool valuesEqual(const nlohmann::json& a, const nlohmann::json& b);

bool jsonDictionariesEqual(const nlohmann::json& a, const nlohmann::json& b) {
    if (!a.is_object() || !b.is_object() || a.size() != b.size()) {
        return false;
    }
    // Keys of nlohmann::json objects are kept sorted, so one walk compares both.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key()) {
            return false;
        }
    }
    for (ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (!valuesEqual(ia.value(), ib.value())) {
            return false;
        }
    }
    return true;
}

static bool valuesEqual(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_boolean() && b.is_boolean()) {
        return a.get<bool>() == b.get<bool>();
    }
    if (isInteger(a) && isInteger(b)) {
        return integersEqual(a, b);
    }
    if (a.is_number_float() && b.is_number_float()) {
        return a.get<double>() == b.get<double>();
    }
    if (a.is_string() && b.is_string()) {
        return nfcEqual(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    }
    if (a.is_object() && b.is_object()) {
        return jsonDictionariesEqual(a, b);
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!valuesEqual(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_null() && b.is_null()) {
        return true;
    }
    if (isInteger(a) && b.is_number_float()) {
        return integerEqualsDouble(a, b.get<double>());
    }
    if (a.is_number_float() && isInteger(b)) {
        return integerEqualsDouble(b, a.get<double>());
    }
    return false;
}

bool jsonValuesEqual(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return valuesEqual(*a, *b);
}

} // namespace kelvor
