#include "repository/FtsQuery.h"

#include "util/Text.h"

namespace kelvor {

std::string ftsPhrase(std::string_view text) {
    std::string phrase;
    phrase.reserve(text.size() + 2);
    phrase.push_back('"');
    for (const char c : text) {
        if (c == '\0') {
            continue;
        }
        if (c == '"') {
            phrase.push_back('"');
        }
        phrase.push_back(c);
    }
    phrase.push_back('"');
    return phrase;
}

bool isLexicalQuery(std::string_view query) {
    constexpr std::size_t trigram = 3;
    return graphemeCount(trimmedView(query)) >= trigram;
}

} // namespace kelvor
