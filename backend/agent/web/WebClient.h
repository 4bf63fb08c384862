#pragma once

#include "util/Error.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

struct WebResult {
    std::string title;
    std::string url;
    std::string snippet;
    friend bool operator==(const WebResult&, const WebResult&) = default;
};

// Failures of the agent's web tools; the tool dispatch words them for the model.
class WebError : public Error {
public:
    enum class Case { network, rateLimited, badURL, httpStatus };

    static WebError network(std::string message);
    static WebError rateLimited();
    static WebError badURL();
    // A page answered with an HTTP error status (400 and above).
    static WebError httpStatus(long status);

    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] long status() const noexcept { return status_; }

    friend bool operator==(const WebError& a, const WebError& b) {
        return a.case_ == b.case_ && a.message_ == b.message_ && a.status_ == b.status_;
    }

private:
    WebError(Case which, std::string message, long status);

    Case case_;
    std::string message_;
    long status_;
};

// The agent's reach into the public web: a search engine's result list and
// the readable text of single pages. Implementations are thread-safe.
class WebClient {
public:
    virtual ~WebClient() = default;
    virtual std::vector<WebResult> search(const std::string& query, std::int64_t limit,
                                          std::stop_token stop) = 0;
    virtual std::string fetch(const std::string& url, std::stop_token stop) = 0;
};

} // namespace kelvor
