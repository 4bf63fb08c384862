#include "account/client/AccountConfiguration.h"

#include <QHostAddress>
#include <QUrl>
#include <cstdlib>

#ifndef KELVOR_DEFAULT_ACCOUNT_SERVICE_URL
#define KELVOR_DEFAULT_ACCOUNT_SERVICE_URL ""
#endif
#ifndef KELVOR_DEFAULT_SIGN_IN_URL
#define KELVOR_DEFAULT_SIGN_IN_URL ""
#endif
#ifndef KELVOR_DEFAULT_ACCOUNT_PUBLIC_KEY
#define KELVOR_DEFAULT_ACCOUNT_PUBLIC_KEY ""
#endif

namespace kelvor::app {
namespace {

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

} // namespace

AccountConfiguration AccountConfiguration::fromEnvironment() {
    return {
        .serviceBaseURL = environmentOr("KELVOR_ACCOUNT_SERVICE_URL", KELVOR_DEFAULT_ACCOUNT_SERVICE_URL),
        .signInPageURL = environmentOr("KELVOR_SIGN_IN_URL", KELVOR_DEFAULT_SIGN_IN_URL),
        .publicKey = environmentOr("KELVOR_ACCOUNT_PUBLIC_KEY", KELVOR_DEFAULT_ACCOUNT_PUBLIC_KEY),
    };
}

bool AccountConfiguration::isAllowedURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = parsed.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::string AccountConfiguration::endpoint(const std::string& path) const {
    if (serviceBaseURL.empty() || !isAllowedURL(serviceBaseURL)) {
        return {};
    }
    std::string base = serviceBaseURL;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/" + path;
}

} // namespace kelvor::app
