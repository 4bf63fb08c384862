#include "account/legal/LegalConsent.h"

#include "account/client/AccountClient.h"
#include "account/legal/LegalDocument.h"
#include "runtime/Log.h"

#include <nlohmann/json.hpp>

namespace kelvor::app {

std::string legalConsentBody(const std::string& version) {
    nlohmann::ordered_json documents = nlohmann::ordered_json::array();
    for (const LegalDocument document : allLegalDocuments) {
        documents.push_back(consentName(document));
    }
    return nlohmann::ordered_json{{"version", version}, {"documents", std::move(documents)}}.dump();
}

void recordLegalConsent(const AccountClient& client, const std::string& version,
                        const std::string& accessToken, std::stop_token stop) {
    const auto log = Log::category("legal");
    try {
        const long status =
            client.callFunction("record-consent", accessToken, legalConsentBody(version), std::move(stop));
        if (status < 200 || status > 299) {
            log->error("record-consent failed status={}", status);
        }
    } catch (const AccountError& error) {
        if (error.status()) {
            log->error("record-consent failed status={}", *error.status());
        } else {
            log->error("record-consent request failed");
        }
    } catch (const std::exception&) {
        log->error("record-consent request failed");
    }
}

} // namespace kelvor::app
