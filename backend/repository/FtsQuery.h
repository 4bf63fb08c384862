#pragma once

#include <string>
#include <string_view>

namespace kelvor {

// User text as one FTS5 phrase: wrapped in double quotes, each double quote inside
// doubled. FTS5 then reads operators, column filters, prefixes and brackets in the
// text as plain characters of the phrase. NUL characters are left out: FTS5 reads its
// query as a C string, so one would cut the phrase short and leave its quote open.
std::string ftsPhrase(std::string_view text);

} // namespace kelvor
