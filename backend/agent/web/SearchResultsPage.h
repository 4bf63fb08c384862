#pragma once

#include "agent/web/WebClient.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// Reading the search engine's HTML result page and fetched pages. Pure.
struct SearchResultsPage {
    // The ".result" entries with a ".result__a" title and link, in document
    // order, at most `limit`; throws WebError rateLimited for the engine's
    // anomaly notice and network for a page that cannot be parsed.
    static std::vector<WebResult> parseResults(std::string_view html, std::int64_t limit);
    // A result link with the engine's redirect unwrapped ("/l/?uddg=…") and a
    // protocol-relative link made https.
    static std::string unwrapResultLink(const std::string& href);
    // The page's readable text on one line: scripts, styles and page chrome
    // removed, white space collapsed, cut to `limit` characters with
    // " …[truncated]"; always valid UTF-8. Unparsable HTML gives "". The
    // markup read is bounded in size and nesting (HtmlDocument::Limits), so
    // the work is linear in the page; throws CancelledError when `stop` fires.
    static std::string htmlToText(std::string_view html, std::size_t limit, std::stop_token stop = {});
};

} // namespace kelvor
