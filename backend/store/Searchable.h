#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of a record's full-text row: a few head lines, then every meaningful
// scalar of its JSON data, one per line. Identifiers, time stamps, hashes,
// vectors, booleans and nulls are left out.
namespace kelvor {

// Scalars nested deeper than this inside the top object are dropped.
inline constexpr int searchableDepthLimit = 8;

// Head texts 1 and 2 and the optional text when not empty (as given), each extra
// text trimmed when not empty after trimming, then the flattened object.
std::string searchableText(std::string_view head1, std::string_view head2,
                           const std::vector<std::string>& extras,
                           const std::optional<std::string>& optionalText, const nlohmann::json& object);

// Appends the searchable scalars of value to lines; a null value adds nothing.
// The top object is at depth 0.
void appendSearchableValues(const nlohmann::json& value, std::vector<std::string>& lines, int depth);

std::string entitySearchableText(std::string_view type, std::string_view name,
                                 const std::vector<std::string>& aliases, const std::string& description,
                                 const nlohmann::json& metadata);

// Application name, title and category when not empty, then the critical and the large data.
std::string eventSearchableText(std::string_view appName, std::string_view title, std::string_view category,
                                const nlohmann::json& criticalData, const nlohmann::json& largeData);

} // namespace kelvor
