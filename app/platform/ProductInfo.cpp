#include "platform/ProductInfo.h"

#include <QUrl>

#ifndef KELVOR_VERSION
#define KELVOR_VERSION ""
#endif
#ifndef KELVOR_BUILD_NUMBER
#define KELVOR_BUILD_NUMBER ""
#endif
#ifndef KELVOR_WEBSITE_URL
#define KELVOR_WEBSITE_URL "https://kelvor.app"
#endif

namespace kelvor::app::ProductInfo {

QString shortVersion() {
    return QStringLiteral(KELVOR_VERSION);
}

std::optional<QString> buildNumber() {
    const QString build = QStringLiteral(KELVOR_BUILD_NUMBER);
    if (build.isEmpty()) {
        return std::nullopt;
    }
    return build;
}

QString websiteURL() {
    return QStringLiteral(KELVOR_WEBSITE_URL);
}

QString websiteDomain() {
    const QString host = QUrl(websiteURL()).host();
    return host.isEmpty() ? websiteURL() : host;
}

} // namespace kelvor::app::ProductInfo
