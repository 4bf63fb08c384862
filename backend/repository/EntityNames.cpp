#include "repository/EntityNames.h"

#include "util/Text.h"

#include <algorithm>
#include <map>

namespace kelvor::entity_names {

std::string normalisedName(std::string_view name) {
    return collapseWhiteSpace(lowercased(trimmedView(name)));
}

std::string normalisedType(std::string_view type) {
    return lowercased(trimmedView(type));
}

std::vector<std::string> aliasSet(const std::vector<std::string>& candidates, std::string_view excluded) {
    const std::string excludedKey = nfcNormalized(excluded);
    // Keyed by the composed form: equivalence and order both follow it.
    std::map<std::string, std::string> byKey;
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) {
            continue;
        }
        std::string key = nfcNormalized(candidate);
        if (key != excludedKey) {
            byKey.try_emplace(std::move(key), candidate);
        }
    }
    std::vector<std::string> aliases;
    aliases.reserve(byKey.size());
    for (auto& [key, alias] : byKey) {
        aliases.push_back(std::move(alias));
    }
    return aliases;
}

std::vector<std::string> normalisedAliases(const std::vector<std::string>& aliases, std::string_view name) {
    std::vector<std::string> normalised;
    normalised.reserve(aliases.size());
    for (const std::string& alias : aliases) {
        normalised.push_back(normalisedName(alias));
    }
    return aliasSet(normalised, name);
}

std::string laterDate(const std::string& a, const std::string& b) {
    return std::max(a, b);
}

} // namespace kelvor::entity_names
