#pragma once

#include <stop_token>
#include <string>

namespace kelvor::app {

class AccountClient;

// The version of the legal documents this build asks the user to accept.
inline constexpr const char* currentLegalVersion = "2026-07-18";

// Records with the account service that the user accepted `version` of the
// three documents. Blocking; never throws: a refusal or a transport failure
// is logged under "legal" and nothing else happens.
void recordLegalConsent(const AccountClient& client, const std::string& version,
                        const std::string& accessToken, std::stop_token stop);

// The record's body: the version and the documents' consent names in order.
[[nodiscard]] std::string legalConsentBody(const std::string& version);

} // namespace kelvor::app
