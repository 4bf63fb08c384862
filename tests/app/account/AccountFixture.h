#pragma once

#include "AccountStandIn.h"
#include "account/SupabaseAuthService.h"
#include "platform/secrets/fake/InMemorySecretStore.h"
#include "support/Eventually.h"

#include <QTest>
#include <QUrlQuery>
#include <chrono>
#include <memory>
#include <vector>

namespace kelvor::app::testing {

inline constexpr const char* publicKey = "public-key";

// An account service over the stand-in and an in-memory keyring; the
// "browser" records the pages it was asked to open.
struct AccountFixture {
    standin::AccountStandIn service{publicKey, "ada.lovelace@example.com"};
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    std::vector<QUrl> opened;
    bool browserOpens = true;
    // What the last opener was told to call should the browser fail later.
    WebAuthSession::OpenFailed openFailed;
    std::vector<bool> reports;
    std::unique_ptr<SupabaseAuthService> auth;

    [[nodiscard]] AccountConfiguration configuration() const {
        return {service.baseURL(), service.signInPageURL(), publicKey};
    }

    SupabaseAuthService& make(SupabaseAuthService::Dependencies dependencies) {
        create(std::move(dependencies));
        waitIdle();
        return *auth;
    }

    SupabaseAuthService& make() {
        SupabaseAuthService::Dependencies dependencies;
        dependencies.configuration = configuration();
        return make(std::move(dependencies));
    }

    // A session stored by a sign-in; the reports so far forgotten.
    void storeASession() {
        make();
        signIn();
        reports.clear();
    }

    // A service created while the keyring fails every read with `status`.
    // Returns at once, the stored session still being read.
    SupabaseAuthService& makeWhileTheKeyringFailsReads(std::int32_t status) {
        secrets->failReadsWith(status);
        SupabaseAuthService::Dependencies dependencies;
        dependencies.configuration = configuration();
        return create(std::move(dependencies));
    }

    // A service created while the keyring holds its reads (one that does not
    // answer, or waits for an unlock; `ignoringStop`: a call that can't be
    // given up), which waits for the keyring for a short while only. Returns
    // at once, the stored session still being read.
    SupabaseAuthService& makeWhileTheKeyringHoldsReads(bool ignoringStop = false) {
        secrets->holdReads(true, ignoringStop);
        SupabaseAuthService::Dependencies dependencies;
        dependencies.configuration = configuration();
        dependencies.keyringTimeout = std::chrono::milliseconds(50);
        return create(std::move(dependencies));
    }

    SupabaseAuthService& create(SupabaseAuthService::Dependencies dependencies) {
        if (!dependencies.http) {
            dependencies.http = makeCurlHttpClient();
        }
        if (!dependencies.secrets) {
            dependencies.secrets = secrets;
        }
        if (!dependencies.opener) {
            dependencies.opener = [this](const QUrl& page, WebAuthSession::OpenFailed failed) {
                opened.push_back(page);
                openFailed = std::move(failed);
                return browserOpens;
            };
        }
        auth = std::make_unique<SupabaseAuthService>(std::move(dependencies));
        auth->setOnSessionChange([this](bool has) { reports.push_back(has); });
        return *auth;
    }

    void waitIdle() const {
        EXPECT_TRUE(
            kelvor::testing::eventually([this] { return !auth->isWorking() && !auth->isRestoring(); }));
    }

    // The state the last opened page carried.
    [[nodiscard]] QString state() const {
        return opened.empty() ? QString() : QUrlQuery(opened.back()).queryItemValue(QStringLiteral("state"));
    }

    [[nodiscard]] std::optional<std::string> storedSession() const {
        const auto item =
            secrets->item(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey);
        if (!item) {
            return std::nullopt;
        }
        return std::string(item->begin(), item->end());
    }

    // The browser's answer to the last page opened, with a fresh token hash.
    [[nodiscard]] QUrl answer() {
        return QUrl(QStringLiteral("kelvor://auth-callback?state=") + state() +
                    QStringLiteral("&token_hash=") + QString::fromStdString(service.issueTokenHash()));
    }

    // Signs in through the stand-in: a fresh token hash with the page's state.
    void signIn() {
        auth->signIn();
        EXPECT_TRUE(WebAuthSession::deliverCallback(answer()));
        waitIdle();
        EXPECT_TRUE(auth->hasSession());
    }
};

} // namespace kelvor::app::testing
