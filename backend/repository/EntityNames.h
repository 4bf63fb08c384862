#pragma once

#include <string>
#include <string_view>
#include <vector>

// The stored forms of entity names, types and aliases, shared by extraction,
// intent drafting, the direct upsert and the lookups.
namespace kelvor::entity_names {

// Trimmed, lower-cased, every inner run of white space one blank.
std::string normalisedName(std::string_view name);

// Trimmed and lower-cased.
std::string normalisedType(std::string_view type);

// The candidates as a set (canonically equivalent texts are one), without any
// text equivalent to `excluded`, in ascending code-point order of their
// composed forms. Empty texts are dropped.
std::vector<std::string> aliasSet(const std::vector<std::string>& candidates, std::string_view excluded);

// Each alias normalised like a name, then made an alias set without `name`.
std::vector<std::string> normalisedAliases(const std::vector<std::string>& aliases, std::string_view name);

// The later of two "YYYY-MM-DD" dates, compared as text.
std::string laterDate(const std::string& a, const std::string& b);

} // namespace kelvor::entity_names
