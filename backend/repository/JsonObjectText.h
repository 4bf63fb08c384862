#pragma once

#include "util/Json.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kelvor {

// The text a JSON object column stores: compact, "{}" for null. Invalid UTF-8 in
// a string is written as U+FFFD rather than losing the whole object; a value
// that is not an object is refused (std::invalid_argument naming `what`).
inline std::string jsonObjectText(const nlohmann::json& value, const char* what) {
    if (value.is_null()) {
        return "{}";
    }
    if (!value.is_object()) {
        throw std::invalid_argument(std::string("MemoryRepository: ") + what + " must be a JSON object");
    }
    return writeJsonCompact(value);
}

} // namespace kelvor
