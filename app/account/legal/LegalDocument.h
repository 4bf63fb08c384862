#pragma once

#include <QString>
#include <array>
#include <optional>
#include <string_view>

namespace kelvor::app {

// The three documents the user accepts, in the order every list shows them.
enum class LegalDocument { termsOfService, privacyPolicy, aiDisclaimer };

inline constexpr std::array allLegalDocuments = {LegalDocument::termsOfService, LegalDocument::privacyPolicy,
                                                 LegalDocument::aiDisclaimer};

// "termsOfService", …; the document's identity.
[[nodiscard]] std::string_view rawValue(LegalDocument document);
// Exactly the three raw values; nullopt for any other text.
[[nodiscard]] std::optional<LegalDocument> legalDocumentFromRawValue(std::string_view raw);
// "Terms of Service", …
[[nodiscard]] QString title(LegalDocument document);
// "terms-of-service", …: the resource's base name and the name in the consent record.
[[nodiscard]] std::string_view consentName(LegalDocument document);
// The document as Markdown from the application's resources
// (":/legal/<name>.md"), or the fallback sentence when it is missing or not
// UTF-8.
[[nodiscard]] QString markdown(LegalDocument document);

// The sentence shown when a document can't be read.
[[nodiscard]] QString legalDocumentFallback();

} // namespace kelvor::app
