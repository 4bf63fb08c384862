#pragma once

#include "store/SQLValue.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// User text as one FTS5 phrase: wrapped in double quotes, each double quote inside
// doubled. FTS5 then reads operators, column filters, prefixes and brackets in the
// text as plain characters of the phrase. NUL characters are left out: FTS5 reads its
// query as a C string, so one would cut the phrase short and leave its quote open.
std::string ftsPhrase(std::string_view text);

// Whether a query is long enough for the trigram index: at least three characters
// once white space is trimmed from both ends. Shorter terms can match nothing.
bool isLexicalQuery(std::string_view query);

// A full-text statement with its positional bindings, built before it runs.
struct FtsStatement {
    std::string sql;
    std::vector<SQLValue> bindings;

    friend bool operator==(const FtsStatement&, const FtsStatement&) = default;
};

} // namespace kelvor
