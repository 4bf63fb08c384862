#pragma once

#include <string>

namespace kelvor::app {

// Where the account service lives: its base URL (the authentication endpoint
// is below "auth/v1", server functions below "functions/v1"), the browser
// sign-in page and the service's public client key. Each comes from its
// environment variable (KELVOR_ACCOUNT_SERVICE_URL, KELVOR_SIGN_IN_URL,
// KELVOR_ACCOUNT_PUBLIC_KEY) or else from the value built in; empty means not
// configured. Values only: nothing here connects.
struct AccountConfiguration {
    std::string serviceBaseURL;
    std::string signInPageURL;
    std::string publicKey;

    [[nodiscard]] static AccountConfiguration fromEnvironment();

    // An address the account traffic may go to: HTTPS, or HTTP to this
    // machine's loopback (a local stand-in). Anything else is refused.
    [[nodiscard]] static bool isAllowedURL(const std::string& url);

    // The service's base URL followed by `path` ("auth/v1/verify"); empty
    // when the base URL is missing or not allowed.
    [[nodiscard]] std::string endpoint(const std::string& path) const;
};

} // namespace kelvor::app
