#include "toolkit/tokenizer/JsonFields.h"

#include "toolkit/tokenizer/TokenizerError.h"

namespace kelvor::toolkit::jsonfields {

namespace {

std::string path(std::string_view where, std::string_view key) {
    std::string p(where);
    if (!p.empty()) {
        p += '.';
    }
    p += key;
    return p;
}

} // namespace

void requireObject(const nlohmann::json& value, std::string_view where) {
    if (!value.is_object()) {
        throw TokenizerError(std::string(where) + " must be an object");
    }
}

void requireArray(const nlohmann::json& value, std::string_view where) {
    if (!value.is_array()) {
        throw TokenizerError(std::string(where) + " must be an array");
    }
}

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const nlohmann::json& require(const nlohmann::json& object, std::string_view key, std::string_view where) {
    const nlohmann::json* member = find(object, key);
    if (member == nullptr) {
        throw TokenizerError(path(where, key) + " is missing");
    }
    return *member;
}

std::string requireString(const nlohmann::json& object, std::string_view key, std::string_view where) {
    const nlohmann::json& member = require(object, key, where);
    if (!member.is_string()) {
        throw TokenizerError(path(where, key) + " must be a string");
    }
    return member.get<std::string>();
}

bool optionalBool(const nlohmann::json& object, std::string_view key, std::string_view where, bool fallback) {
    const nlohmann::json* member = find(object, key);
    if (member == nullptr) {
        return fallback;
    }
    if (!member->is_boolean()) {
        throw TokenizerError(path(where, key) + " must be true or false");
    }
    return member->get<bool>();
}

TokenId requireTokenId(const nlohmann::json& value, std::string_view where) {
    if (!value.is_number_integer()) {
        throw TokenizerError(std::string(where) + " must be an integer token id");
    }
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(maxTokenId)) {
            throw TokenizerError(std::string(where) + " is too large for a token id");
        }
        return static_cast<TokenId>(value.get<std::uint64_t>());
    }
    const auto id = value.get<std::int64_t>();
    if (id < 0 || id > maxTokenId) {
        throw TokenizerError(std::string(where) + " is out of range for a token id");
    }
    return static_cast<TokenId>(id);
}

} // namespace kelvor::toolkit::jsonfields
