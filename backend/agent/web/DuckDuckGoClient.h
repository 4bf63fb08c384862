#pragma once

#include "agent/web/WebAddressGuard.h"
#include "agent/web/WebClient.h"

#include <cstddef>
#include <memory>
#include <string>

namespace kelvor {

class HttpClient;
struct HttpRequest;
struct HttpResponse;
struct WebURL;

// The web client of the agent's tools: searches through DuckDuckGo's HTML
// result page and fetches single https pages as readable text. Page targets
// are refused by host text, by every address the name resolves to and by the
// address actually connected to; redirects are followed by hand (at most
// maxRedirects hops), each hop judged again; proxy settings are ignored and
// bodies are capped. Failures are WebError (badURL before any request for a
// refused target), CancelledError, or the transport's unexpected errors.
// Holds no mutable state: thread-safe.
class DuckDuckGoClient final : public WebClient {
public:
    static constexpr const char* defaultSearchEndpoint = "https://html.duckduckgo.com/html/";
    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36";
    static constexpr std::size_t pageTextLimit = 16000;
    static constexpr std::size_t maxBodyBytes = std::size_t{5} << 20;
    static constexpr int maxRedirects = 5;

    struct Options {
        std::string searchEndpoint;
        WebAddressGuard::Resolver resolver;
    };
    static Options defaultOptions() { return {defaultSearchEndpoint, WebAddressGuard::resolveWithSystem}; }

    // A null session gets makeSession().
    explicit DuckDuckGoClient(std::shared_ptr<HttpClient> session = nullptr);
    DuckDuckGoClient(std::shared_ptr<HttpClient> session, Options options);

    // A new HTTP session of its own (libcurl; nothing kept on disk).
    static std::shared_ptr<HttpClient> makeSession();

    std::vector<WebResult> search(const std::string& query, std::int64_t limit,
                                  std::stop_token stop) override;
    std::string fetch(const std::string& url, std::stop_token stop) override;

    // A request as every transfer of the client makes it: 10 s without data
    // or 15 s in all end it, the browser user agent, no proxy, the body cap
    // and the connect-time address check.
    static HttpRequest baseRequest(const std::string& url);

private:
    // The target passes the host rules and resolves to no refused address.
    [[nodiscard]] bool allowsTarget(const WebURL& url) const;
    // Sends, following redirects by hand; a hop to a refused target is badURL.
    HttpResponse send(HttpRequest request, std::stop_token stop) const;

    std::shared_ptr<HttpClient> session_;
    Options options_;
};

} // namespace kelvor
