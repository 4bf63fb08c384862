#include "repository/BoundLists.h"

#include "util/Json.h"

#include <nlohmann/json.hpp>

namespace kelvor::bound_lists {

std::string placeholderList(std::size_t count) {
    std::string list;
    list.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            list.push_back(',');
        }
        list.push_back('?');
    }
    return list;
}

std::string inCondition(const std::string& column, const std::vector<SQLValue>& values,
                        std::vector<SQLValue>& bindings) {
    if (values.size() <= inlineListLimit) {
        bindings.insert(bindings.end(), values.begin(), values.end());
        return column + " IN (" + placeholderList(values.size()) + ")";
    }
    nlohmann::json array = nlohmann::json::array();
    for (const SQLValue& value : values) {
        if (const auto integer = value.asInteger()) {
            array.push_back(*integer);
        } else if (const auto text = value.asText()) {
            array.push_back(*text);
        }
    }
    bindings.push_back(SQLValue::text(writeJsonCompact(array)));
    return column + " IN (SELECT value FROM json_each(?))";
}

} // namespace kelvor::bound_lists
