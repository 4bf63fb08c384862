#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Decoders of the JSON text columns (names ending in _json). They never fail:
// text that is absent, not JSON or of the wrong shape gives the empty value,
// so one damaged column never makes a whole record unreadable.
namespace kelvor {

// An object; anything else gives the empty object.
nlohmann::json decodeJSONDictionary(const std::optional<std::string>& text);

// An array of texts, all or nothing: one element of another kind gives the empty list.
std::vector<std::string> decodeJSONStringArray(const std::optional<std::string>& text);

// An array of numbers (true and false count as 1 and 0; fractions are cut toward
// zero), all or nothing. A number outside the 64-bit range also gives the empty list.
std::vector<std::int64_t> decodeJSONInt64Array(const std::optional<std::string>& text);

} // namespace kelvor
