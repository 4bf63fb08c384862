#include "account/legal/LegalDocument.h"

#include "platform/ProductInfo.h"

#include <QFile>
#include <QStringDecoder>

namespace kelvor::app {

std::string_view rawValue(LegalDocument document) {
    switch (document) {
    case LegalDocument::termsOfService:
        return "termsOfService";
    case LegalDocument::privacyPolicy:
        return "privacyPolicy";
    case LegalDocument::aiDisclaimer:
        return "aiDisclaimer";
    }
    return {};
}

std::optional<LegalDocument> legalDocumentFromRawValue(std::string_view raw) {
    for (const LegalDocument document : allLegalDocuments) {
        if (rawValue(document) == raw) {
            return document;
        }
    }
    return std::nullopt;
}

QString title(LegalDocument document) {
    switch (document) {
    case LegalDocument::termsOfService:
        return QStringLiteral("Terms of Service");
    case LegalDocument::privacyPolicy:
        return QStringLiteral("Privacy Policy");
    case LegalDocument::aiDisclaimer:
        return QStringLiteral("AI Disclaimer");
    }
    return {};
}

std::string_view consentName(LegalDocument document) {
    switch (document) {
    case LegalDocument::termsOfService:
        return "terms-of-service";
    case LegalDocument::privacyPolicy:
        return "privacy-policy";
    case LegalDocument::aiDisclaimer:
        return "ai-disclaimer";
    }
    return {};
}

QString legalDocumentFallback() {
    return QStringLiteral("This document is temporarily unavailable. The current version is always available "
                          "at ") +
           ProductInfo::websiteDomain() + QStringLiteral(".");
}

QString markdown(LegalDocument document) {
    QFile file(QStringLiteral(":/legal/") + QString::fromLatin1(consentName(document)) +
               QStringLiteral(".md"));
    if (!file.open(QIODevice::ReadOnly)) {
        return legalDocumentFallback();
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return legalDocumentFallback();
    }
    return text;
}

} // namespace kelvor::app
