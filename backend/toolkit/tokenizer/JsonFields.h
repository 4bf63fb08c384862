#pragma once

#include "toolkit/tokenizer/TokenId.h"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelvor::toolkit::jsonfields {

// Typed reads of tokenizer file members; each failure is a TokenizerError that
// names the member ("where" is the path of the enclosing object).

void requireObject(const nlohmann::json& value, std::string_view where);
void requireArray(const nlohmann::json& value, std::string_view where);

// The member, or nullptr when it is absent or null.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);
const nlohmann::json& require(const nlohmann::json& object, std::string_view key, std::string_view where);

std::string requireString(const nlohmann::json& object, std::string_view key, std::string_view where);
bool optionalBool(const nlohmann::json& object, std::string_view key, std::string_view where, bool fallback);
TokenId requireTokenId(const nlohmann::json& value, std::string_view where);

// The largest token id a file may use; guards the id tables against absurd sizes.
inline constexpr TokenId maxTokenId = (1 << 22) - 1;
// Nested sequences (of normalizers, pre-tokenizers, ...) deeper than this are refused.
inline constexpr int maxNesting = 16;

} // namespace kelvor::toolkit::jsonfields
