#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// JSON reading and writing with the rules the system relies on. Writing never
// throws: text that is not valid UTF-8 is written with U+FFFD in its place.
// "/" is never escaped, so the same value always gives the same bytes.
namespace kelvor {

enum class JsonFragments {
    allowed, // a bare scalar (5, "x", true, null) is a valid document
    refused  // only an object or an array is a valid document
};

// Compact text: no spaces, no line breaks. nlohmann::json keeps object keys
// sorted; nlohmann::ordered_json keeps them in insertion order.
std::string writeJsonCompact(const nlohmann::json& value);
std::string writeJsonCompact(const nlohmann::ordered_json& value);

// Compact text with keys sorted at every depth, whatever the value's type.
std::string writeJsonSortedCompact(const nlohmann::ordered_json& value);

// Indented text (two spaces), for files people may read.
std::string writeJsonPretty(const nlohmann::json& value);

// Deepest nesting of arrays and objects a document may have. Deeper values would
// overflow the stack when copied, compared or printed, so readers refuse them.
inline constexpr std::size_t maxJsonDepth = 512;

// How deeply the arrays and objects of a JSON text nest (brackets inside strings
// do not count). Linear, no recursion; for any text.
std::size_t jsonNestingDepth(std::string_view text) noexcept;

// One JSON document, bare scalars included. Throws nlohmann::json::parse_error for
// text that is not JSON and for a document nested deeper than maxJsonDepth.
nlohmann::json parseJsonDocument(std::string_view text);

// The parsed value, or nothing when the text is not one JSON document of an
// accepted kind or nests deeper than maxJsonDepth. Never throws.
std::optional<nlohmann::json> readJson(std::string_view text, JsonFragments fragments);
std::optional<nlohmann::ordered_json> readOrderedJson(std::string_view text, JsonFragments fragments);

// The parsed value only when it is an object. Never throws.
std::optional<nlohmann::json> readJsonObject(std::string_view text);

// Deep equality: object keys must match; booleans, integers, floating-point
// numbers, texts, objects and arrays compare within their kind; an integer
// and a floating-point number compare by numeric value; two nulls are equal;
// every other pairing is unequal. A boolean is never equal to a number.
bool jsonValuesEqual(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b);

// Deep equality of two objects (false when either is not an object).
bool jsonDictionariesEqual(const nlohmann::json& a, const nlohmann::json& b);

} // namespace kelvor
