#pragma once

#include "account/client/AccountConfiguration.h"
#include "account/client/AuthSession.h"
#include "platform/http/HttpClient.h"
#include "util/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvor::app {

// A request to the account service that did not succeed. `status` is the
// HTTP status of a refused request, nullopt when no answer came (the
// transport failed or the address is refused). what() is the text a user
// may see: the service's own description when it gave one.
class AccountError : public Error {
public:
    AccountError(const std::string& text, std::optional<long> status) : Error(text), status_(status) {}
    [[nodiscard]] std::optional<long> status() const noexcept { return status_; }

private:
    std::optional<long> status_;
};

// The account service over HTTP: the authentication endpoint's verify,
// refresh and global logout, and the service's server functions. Every
// request is a POST with the "apikey", "Authorization" and "Content-Type"
// headers and a 60-second limit; nothing is retried. Blocking; thread-safe
// (no state beyond the configuration). A base URL that is neither HTTPS nor
// loopback HTTP fails every call with AccountError before anything is sent.
class AccountClient {
public:
    using Now = std::function<std::int64_t()>;

    AccountClient(AccountConfiguration configuration, std::shared_ptr<HttpClient> http, Now now);

    [[nodiscard]] const AccountConfiguration& configuration() const noexcept { return configuration_; }

    // Turns a one-time e-mail link token into a session.
    [[nodiscard]] AuthSession verifyMagicLink(const std::string& tokenHash, std::stop_token stop) const;
    // A new session for a refresh token.
    [[nodiscard]] AuthSession refresh(const std::string& refreshToken, std::stop_token stop) const;
    // Ends every session of the user on the service.
    void logout(const std::string& accessToken, std::stop_token stop) const;
    // Calls the server function `name` as the session's user and returns the
    // HTTP status (any status; only a transport failure throws).
    [[nodiscard]] long callFunction(const std::string& name, const std::string& accessToken,
                                    const std::optional<std::string>& body, std::stop_token stop) const;

private:
    [[nodiscard]] HttpResponse post(const std::string& path, const std::string& bearer,
                                    const std::optional<std::string>& body, std::stop_token stop) const;
    [[nodiscard]] AuthSession sessionFrom(const HttpResponse& response) const;

    AccountConfiguration configuration_;
    std::shared_ptr<HttpClient> http_;
    Now now_;
};

// The text shown for a failure of the account service or the transport.
[[nodiscard]] std::string accountFailureText(const HttpResponse& response);

} // namespace kelvor::app
