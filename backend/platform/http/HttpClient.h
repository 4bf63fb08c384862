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
};

struct HttpResponse {
    long status = 0;
    std::string body; // for download: the body of a non-2xx answer only
    std::string effectiveURL;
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
    enum class Case { connectionFailed, timedOut, transferFailed, tooLarge, fileFailed, invalidURL };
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

    // On a 2xx answer the body goes to `destination` (created 0600 or
    // truncated); on any other answer, or a failure, no file is left there.
    virtual HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                                  const HttpProgressCallback& progress, std::stop_token stop) = 0;
};

// The libcurl client.
[[nodiscard]] std::shared_ptr<HttpClient> makeCurlHttpClient();

} // namespace kelvor
