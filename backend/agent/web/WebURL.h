#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor {

// A URL read the way the HTTP client reads it (libcurl's parser), so what is
// checked is what gets connected to.
struct WebURL {
    std::string scheme; // lower case
    std::string host;   // as written (brackets dropped for IPv6)
    std::string path;
    std::optional<std::string> query;
    std::string text; // the whole URL in normalised form

    // Nothing when the text is no absolute URL; any scheme is accepted here.
    static std::optional<WebURL> parse(std::string_view text);

    // The query's items, names and values percent-decoded ("+" is kept).
    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;
};

// "%XX" sequences decoded; a malformed one is kept as written.
std::string percentDecoded(std::string_view text);
// Form encoding of one value (letters, digits and "-._~" kept; others %XX).
std::string formEncoded(std::string_view text);

} // namespace kelvor
