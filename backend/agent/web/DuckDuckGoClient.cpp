#include "agent/web/DuckDuckGoClient.h"

#include "agent/web/SearchResultsPage.h"
#include "agent/web/WebURL.h"
#include "platform/http/HttpClient.h"
#include "util/Text.h"
#include "util/Utf8.h"

#include <algorithm>
#include <utility>

namespace kelvor {

namespace {

bool isRateLimited(long status) {
    return status == 202 || status == 403 || status == 429;
}

bool isRedirect(const HttpResponse& response) {
    return response.status >= 300 && response.status < 400 && response.location.has_value();
}

bool allowedAddressText(const std::string& numericAddress) {
    const auto address = WebAddressGuard::literalAddress(numericAddress);
    return address && !WebAddressGuard::isBlockedAddress(*address);
}

// A body cut at the cap may end inside a character; drop that partial tail.
std::string_view withoutPartialTail(std::string_view body) {
    for (std::size_t back = 1; back <= 3 && back <= body.size(); ++back) {
        const auto byte = static_cast<unsigned char>(body[body.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? body.substr(0, body.size() - back) : body;
        }
    }
    return body;
}

std::string bodyText(const HttpResponse& response, const char* nonTextMessage) {
    const std::string_view body =
        response.truncated ? withoutPartialTail(response.body) : std::string_view(response.body);
    if (!isValidUtf8(body)) {
        throw WebError::network(nonTextMessage);
    }
    return std::string(body);
}

} // namespace

DuckDuckGoClient::DuckDuckGoClient(std::shared_ptr<HttpClient> session)
    : DuckDuckGoClient(std::move(session), defaultOptions()) {}

DuckDuckGoClient::DuckDuckGoClient(std::shared_ptr<HttpClient> session, Options options)
    : session_(session ? std::move(session) : makeSession()), options_(std::move(options)) {}

std::shared_ptr<HttpClient> DuckDuckGoClient::makeSession() {
    return makeCurlHttpClient();
}

HttpRequest DuckDuckGoClient::baseRequest(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.headers = {std::string("User-Agent: ") + userAgent};
    request.connectTimeout = std::chrono::seconds(10);
    request.lowSpeedBytesPerSecond = 1;
    request.lowSpeedTime = std::chrono::seconds(10);
    request.totalTimeout = std::chrono::seconds(15);
    request.maxRedirects = 0;
    request.followRedirects = false;
    request.ignoreProxies = true;
    request.maxBodyBytes = maxBodyBytes;
    request.truncateLargeBody = true;
    request.allowAddress = allowedAddressText;
    return request;
}

bool DuckDuckGoClient::allowsTarget(const WebURL& url) const {
    if (url.scheme != "https" || url.host.empty() || WebAddressGuard::isBlockedHost(url.host)) {
        return false;
    }
    const std::string host = WebAddressGuard::normalisedHost(url.host);
    if (WebAddressGuard::literalAddress(host)) {
        return true;
    }
    // A name that does not resolve is left to the transfer, which reports it.
    const std::vector<IpAddress> addresses = options_.resolver(host);
    return std::none_of(addresses.begin(), addresses.end(),
                        [](const IpAddress& address) { return WebAddressGuard::isBlockedAddress(address); });
}

HttpResponse DuckDuckGoClient::send(HttpRequest request, std::stop_token stop) const {
    for (int hop = 0;; ++hop) {
        HttpResponse response;
        try {
            response = session_->send(request, stop);
        } catch (const HttpError& error) {
            if (error.kind() == HttpError::Case::addressRefused) {
                throw WebError::badURL();
            }
            throw WebError::network(error.what());
        }
        if (!isRedirect(response)) {
            return response;
        }
        if (hop == maxRedirects) {
            throw WebError::network("too many redirects");
        }
        const auto next = WebURL::parse(*response.location);
        if (!next || !allowsTarget(*next)) {
            throw WebError::badURL();
        }
        request.url = next->text;
        // As browsers do: a POST answered with 301, 302 or 303 continues as a GET.
        if (request.postBody && response.status != 307 && response.status != 308) {
            request.postBody.reset();
            std::erase_if(request.headers,
                          [](const std::string& header) { return header.starts_with("Content-Type:"); });
        }
    }
}

std::vector<WebResult> DuckDuckGoClient::search(const std::string& query, std::int64_t limit,
                                                std::stop_token stop) {
    const std::string text = trimmed(query);
    if (text.empty()) {
        return {};
    }
    HttpRequest request = baseRequest(options_.searchEndpoint);
    request.headers.emplace_back("Content-Type: application/x-www-form-urlencoded");
    request.postBody = "q=" + formEncoded(text);
    const HttpResponse response = send(std::move(request), std::move(stop));
    if (isRateLimited(response.status)) {
        throw WebError::rateLimited();
    }
    return SearchResultsPage::parseResults(bodyText(response, "non-text search response"), limit);
}

std::string DuckDuckGoClient::fetch(const std::string& url, std::stop_token stop) {
    const auto target = WebURL::parse(trimmed(url));
    if (!target || !allowsTarget(*target)) {
        throw WebError::badURL();
    }
    const HttpResponse response = send(baseRequest(target->text), stop);
    if (isRateLimited(response.status)) {
        throw WebError::rateLimited();
    }
    if (response.status >= 400) {
        throw WebError::httpStatus(response.status);
    }
    return SearchResultsPage::htmlToText(bodyText(response, "non-text page response"), pageTextLimit,
                                         std::move(stop));
}

} // namespace kelvor
