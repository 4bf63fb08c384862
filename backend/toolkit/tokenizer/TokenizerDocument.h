#pragma once

#include "toolkit/tokenizer/TokenId.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::toolkit {

// A parsed tokenizer.json. The vocabulary and merges, by far its largest
// parts, are read straight into flat lists instead of a JSON tree, which
// keeps loading a large vocabulary quick.
struct TokenizerDocument {
    // Everything else; "model" lacks its "vocab" and "merges" members when
    // they were read into the lists below.
    nlohmann::json root;
    std::optional<std::vector<std::pair<std::string, TokenId>>> vocab;
    // Either spelling of a merge ("a b" or ["a", "b"]) as its two tokens.
    std::optional<std::vector<std::pair<std::string, std::string>>> merges;

    // Throws TokenizerError when the text is not JSON, nests deeper than
    // maxJsonDepth, or the vocabulary or merges are malformed.
    static TokenizerDocument parse(std::string_view text);
};

} // namespace kelvor::toolkit
