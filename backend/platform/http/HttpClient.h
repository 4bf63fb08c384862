#pragma once

#include "util/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kelvor {

struct HttpRequest {
    std::string url;                  // http or https only
    std::vector<std::string> headers; // "Name: value"
    std::chrono::milliseconds connectTimeout{15000};
    // A transfer that stays below lowSpeedBytesPerSecond for lowSpeedTime fails as timed out.
    long lowSpeedBytesPerSecond = 1;
    std::chrono::seconds lowSpeedTime{60};
    std::chrono::milliseconds totalTimeout{0}; // zero: no limit
    long maxRedirects = 10;
    // Bodies kept in memory (get, error bodies of download) beyond this fail.
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // When set, the request is a POST with this body.
    std::optional<std::string> postBody;
    // Off: a redirect answer is returned as it is, with its target in
    // HttpResponse::location, so the caller can judge each hop itself.
    bool followRedirects = true;
    // Ignore the proxy settings of the environment (http_proxy, ALL_PROXY, ...).
    bool ignoreProxies = false;
    // A body beyond maxBodyBytes is cut there (HttpResponse::truncated) instead of failing.
    bool truncateLargeBody = false;
    // download: a body longer than this is cut off there and fails with tooLarge (no file is left).
    std::optional<std::uint64_t> maxDownloadBytes;
    // Asked with the numeric text of every address ("192.0.2.1", "2001:db8::1")
    // before a connection to it is opened, after name resolution, so what is
    // judged is what is connected to. Refusing fails the transfer with
    // addressRefused. May be called on the transfer's thread several times.
    std::function<bool(const std::string& numericAddress)> allowAddress;
};

struct HttpResponse {
    long status = 0;
    std::string body; // for download: the body of a non-2xx answer only
    std::string effectiveURL;
    // The target of a redirect answer that was not followed.
    std::optional<std::string> location;
    bool truncated = false; // the body was cut at maxBodyBytes
};

struct HttpProgress {
    std::uint64_t receivedBytes = 0;
    std::optional<std::uint64_t> totalBytes;
};
using HttpProgressCallback = std::function<void(const HttpProgress&)>;

// A transfer that did not produce an HTTP answer. An HTTP status, even 404 or
// 500, is an answer and not an HttpError.
class HttpError : public Error {
public:
    enum class Case {
        connectionFailed,
        timedOut,
        transferFailed,
        tooLarge,
        fileFailed,
        invalidURL,
        addressRefused
    };
    HttpError(Case kind, const std::string& detail);
    [[nodiscard]] Case kind() const noexcept { return kind_; }

private:
    Case kind_;
};

// Outgoing HTTP. TLS peers are always verified; redirects stay on http/https
// (and on https once the request started there). Blocking calls; a stop token
// that fires aborts the transfer with CancelledError. Implementations are
// thread-safe: each call is its own transfer.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual HttpResponse get(const HttpRequest& request, std::stop_token stop) = 0;

    // The request as it is: a POST when it carries a body, else a GET.
    // Default: get (for clients that only fetch).
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop) {
        return get(request, std::move(stop));
    }

    // On a 2xx answer the body goes to `destination` (created 0600 or
    // truncated); on any other answer, or a failure, no file is left there.
    virtual HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpProgressCallback& progress, std::stop_token stop) = 0;
};

// The libcurl client.
[[nodiscard]] std::shared_ptr<HttpClient> makeCurlHttpClient();

} // namespace kelvor
