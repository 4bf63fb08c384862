#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvor::app {

// A signed-in session as the authentication endpoint returns it: the tokens,
// when the access token expires (Unix seconds) and who the user is. Stored
// whole as JSON; the tokens are secrets and never logged.
struct AuthSession {
    std::string accessToken;
    std::string refreshToken;
    std::string tokenType = "bearer";
    std::int64_t expiresAt = 0;
    std::string userID;
    std::optional<std::string> email;

    // Reads the endpoint's session answer (or a stored session); `now` fills
    // expires_at from expires_in when the answer lacks it. Throws
    // kelvor::Error when a token is missing or the JSON is malformed.
    [[nodiscard]] static AuthSession fromJSON(const std::string& text, std::int64_t now);
    [[nodiscard]] std::string toJSON() const;

    // Expired, or expiring within the margin.
    [[nodiscard]] bool isExpired(std::int64_t now, std::int64_t marginSeconds = 30) const {
        return expiresAt - marginSeconds <= now;
    }

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

} // namespace kelvor::app
