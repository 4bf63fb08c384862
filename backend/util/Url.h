#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// The parts of a URI reference (RFC 3986), kept in their written form
// (percent-escapes are not decoded). Parsing refuses text holding characters
// a URI may not contain (spaces, controls, non-ASCII, stray "%"), as the
// platforms' URL-components types do; text() writes the parts back.
struct UrlComponents {
    std::optional<std::string> scheme;
    // The authority's parts; `host` is present exactly when the reference has an
    // authority ("//…"), possibly as the empty text.
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] static std::optional<UrlComponents> parse(std::string_view text);
    [[nodiscard]] std::string text() const;

    // The name of one "&"-separated query item, percent-decoded ("+" kept).
    [[nodiscard]] static std::string queryItemName(std::string_view item);
};

} // namespace kelvor
