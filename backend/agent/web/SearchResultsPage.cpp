#include "agent/web/SearchResultsPage.h"

#include "agent/web/WebURL.h"
#include "platform/html/Html.h"
#include "runtime/CancelledError.h"
#include "util/Text.h"

namespace kelvor {

namespace {

std::string firstText(const HtmlDocument& document, const HtmlDocument::Element& scope,
                      std::string_view selector) {
    const auto found = document.select(scope, selector);
    if (!found || found->empty()) {
        return {};
    }
    return trimmed(document.text(found->front()));
}

} // namespace

std::vector<WebResult> SearchResultsPage::parseResults(std::string_view html, std::int64_t limit) {
    const auto document = HtmlDocument::parse(html);
    if (!document) {
        throw WebError::network("failed to parse search HTML");
    }
    if (const auto notice = document->select(".anomaly-modal__title"); notice && !notice->empty()) {
        throw WebError::rateLimited();
    }
    std::vector<WebResult> results;
    const auto entries = document->select(".result");
    if (!entries) {
        return results;
    }
    for (const auto& entry : *entries) {
        if (static_cast<std::int64_t>(results.size()) >= limit) {
            break;
        }
        const auto anchors = document->select(entry, ".result__a");
        if (!anchors || anchors->empty()) {
            continue;
        }
        const std::string title = trimmed(document->text(anchors->front()));
        const std::string url = unwrapResultLink(document->attribute(anchors->front(), "href").value_or(""));
        if (title.empty() || url.empty()) {
            continue;
        }
        results.push_back(WebResult{title, url, firstText(*document, entry, ".result__snippet")});
    }
    return results;
}

std::string SearchResultsPage::unwrapResultLink(const std::string& href) {
    const std::string link = href.starts_with("//") ? "https:" + href : href;
    const auto url = WebURL::parse(link);
    if (!url) {
        return href;
    }
    if (url->path.ends_with("/l/")) {
        for (const auto& [name, value] : url->queryItems()) {
            if (name == "uddg") {
                if (value && !value->empty()) {
                    return *value;
                }
                break;
            }
        }
    }
    return url->text.empty() ? href : url->text;
}

std::string SearchResultsPage::htmlToText(std::string_view html, std::size_t limit, std::stop_token stop) {
    auto document = HtmlDocument::parse(html, {}, stop);
    if (!document) {
        return {};
    }
    for (const char* selector : {"script", "style", "noscript", "nav", "header", "footer", "aside", "form"}) {
        if (stop.stop_requested()) {
            throw CancelledError();
        }
        if (const auto found = document->select(selector)) {
            for (const auto& element : *found) {
                document->remove(element);
            }
        }
    }
    const auto body = document->body();
    const std::string text = document->text(body ? *body : document->root(), stop);
    // Every run of white space (no-break spaces included) becomes one blank.
    const std::string line = trimmed(collapseWhiteSpace(text));
    if (graphemeCount(line) <= limit) {
        return line;
    }
    return std::string(graphemePrefix(line, limit)) + " \u2026[truncated]";
}

} // namespace kelvor
