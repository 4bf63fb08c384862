#include "account/client/AccountClient.h"

#include "AccountStandIn.h"
#include "account/legal/LegalConsent.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvor::app {
namespace {

using standin::AccountStandIn;

constexpr std::int64_t now = 1'800'000'000;

struct ClientFixture {
    AccountStandIn service{"public-key"};
    AccountClient client{AccountConfiguration{service.baseURL(), service.signInPageURL(), "public-key"},
                         makeCurlHttpClient(), [] { return now; }};
};

TEST(AccountClientTest, ATokenHashBecomesASessionOnceWithTheServiceHeaders) {
    ClientFixture f;
    const std::string hash = f.service.issueTokenHash();
    const AuthSession session = f.client.verifyMagicLink(hash, {});
    EXPECT_TRUE(f.service.isAccessTokenValid(session.accessToken));
    EXPECT_FALSE(session.refreshToken.empty());
    EXPECT_EQ(session.email, "ada@example.com");
    EXPECT_GT(session.expiresAt, 0);

    const auto verifies = f.service.requestsTo("/auth/v1/verify");
    ASSERT_EQ(verifies.size(), 1U);
    EXPECT_EQ(verifies[0].method, "POST");
    EXPECT_EQ(verifies[0].headers.at("apikey"), "public-key");
    EXPECT_EQ(verifies[0].headers.at("Authorization"), "Bearer public-key");
    EXPECT_EQ(verifies[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(verifies[0].body),
              (nlohmann::json{{"type", "magiclink"}, {"token_hash", hash}}));

    // One time only; the service's own text comes through.
    try {
        (void)f.client.verifyMagicLink(hash, {});
        FAIL() << "a used token hash was accepted";
    } catch (const AccountError& error) {
        EXPECT_EQ(error.status(), 403);
        EXPECT_STREQ(error.what(), "Email link is invalid or has expired");
    }
}

TEST(AccountClientTest, RefreshRotatesTheTokensAndLogoutEndsThemEverywhere) {
    ClientFixture f;
    const AuthSession first = f.client.verifyMagicLink(f.service.issueTokenHash(), {});
    const AuthSession second = f.client.refresh(first.refreshToken, {});
    EXPECT_NE(second.accessToken, first.accessToken);
    const auto refreshes = f.service.requestsTo("/auth/v1/token");
    ASSERT_EQ(refreshes.size(), 1U);
    EXPECT_EQ(refreshes[0].query, "grant_type=refresh_token");
    EXPECT_THROW((void)f.client.refresh(first.refreshToken, {}), AccountError);

    f.client.logout(second.accessToken, {});
    EXPECT_FALSE(f.service.isAccessTokenValid(second.accessToken));
    EXPECT_FALSE(f.service.isAccessTokenValid(first.accessToken));
    const auto logouts = f.service.requestsTo("/auth/v1/logout");
    ASSERT_EQ(logouts.size(), 1U);
    EXPECT_EQ(logouts[0].query, "scope=global");
    EXPECT_EQ(logouts[0].headers.at("Authorization"), "Bearer " + second.accessToken);
    // A token the service no longer knows is signed out already.
    EXPECT_NO_THROW(f.client.logout(second.accessToken, {}));
}

TEST(AccountClientTest, AWrongPublicKeyIsRefused) {
    AccountStandIn service("public-key");
    const AccountClient client(AccountConfiguration{service.baseURL(), {}, "other"}, makeCurlHttpClient(),
                               [] { return now; });
    EXPECT_THROW((void)client.verifyMagicLink(service.issueTokenHash(), {}), AccountError);
}

TEST(AccountClientTest, OnlyHttpsOrLoopbackAddressesAreAllowed) {
    const std::pair<const char*, bool> rows[] = {
        {"https://accounts.example.com", true},
        {"https://accounts.example.com:8443/base/", true},
        {"http://127.0.0.1:5000", true},
        {"http://127.3.4.5", true},
        {"http://[::1]:8080", true},
        {"http://localhost:9999", true},
        {"http://accounts.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1", false},
        {"https://user:secret@accounts.example.com", false},
        {"https://", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& [url, allowed] : rows) {
        EXPECT_EQ(AccountConfiguration::isAllowedURL(url), allowed) << url;
    }
    const AccountConfiguration plain{"http://accounts.example.com", {}, "k"};
    EXPECT_EQ(plain.endpoint("auth/v1/verify"), "");
    const AccountConfiguration slash{"https://accounts.example.com/", {}, "k"};
    EXPECT_EQ(slash.endpoint("auth/v1/verify"), "https://accounts.example.com/auth/v1/verify");
}

TEST(AccountClientTest, APlainHttpServiceIsNeverContacted) {
    const AccountClient client(AccountConfiguration{"http://accounts.example.com", {}, "k"},
                               makeCurlHttpClient(), [] { return now; });
    try {
        (void)client.verifyMagicLink("hash", {});
        FAIL() << "a plain HTTP service was used";
    } catch (const AccountError& error) {
        EXPECT_EQ(error.status(), std::nullopt);
    }
}

TEST(AccountClientTest, SessionsReadTheServiceAnswerAndRoundTrip) {
    const AuthSession answer = AuthSession::fromJSON(
        R"({"access_token":"a","refresh_token":"r","token_type":"bearer","expires_in":3600,
            "user":{"id":"u","email":"ada@example.com"}})",
        now);
    EXPECT_EQ(answer.expiresAt, now + 3600);
    EXPECT_EQ(AuthSession::fromJSON(answer.toJSON(), 0), answer);
    EXPECT_FALSE(answer.isExpired(now));
    EXPECT_TRUE(answer.isExpired(now + 3600));
    EXPECT_THROW((void)AuthSession::fromJSON(R"({"access_token":"a"})", now), Error);
    EXPECT_THROW((void)AuthSession::fromJSON("not json", now), Error);
}

TEST(LegalConsentTest, TheRecordListsTheThreeDocumentsInOrder) {
    ClientFixture f;
    const AuthSession session = f.client.verifyMagicLink(f.service.issueTokenHash(), {});
    const testing::LogCapture log;
    recordLegalConsent(f.client, currentLegalVersion, session.accessToken, {});
    const auto records = f.service.requestsTo("/functions/v1/record-consent");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(
        records[0].body,
        R"({"version":"2026-07-18","documents":["terms-of-service","privacy-policy","ai-disclaimer"]})");
    EXPECT_EQ(records[0].headers.at("Authorization"), "Bearer " + session.accessToken);
    EXPECT_EQ(records[0].headers.at("apikey"), "public-key");
    EXPECT_TRUE(log.messages("legal", spdlog::level::err).empty());
}

TEST(LegalConsentTest, RefusalsAndTransportFailuresAreOnlyLogged) {
    ClientFixture f;
    f.service.setConsentStatus(401);
    const testing::LogCapture log;
    recordLegalConsent(f.client, "2026-07-18", "token", {});
    EXPECT_EQ(log.messages("legal", spdlog::level::err),
              std::vector<std::string>{"record-consent failed status=401"});

    const AccountClient unreachable(AccountConfiguration{"http://127.0.0.1:1", {}, "k"}, makeCurlHttpClient(),
                                    [] { return now; });
    recordLegalConsent(unreachable, "2026-07-18", "token", {});
    EXPECT_EQ(
        log.messages("legal", spdlog::level::err),
        (std::vector<std::string>{"record-consent failed status=401", "record-consent request failed"}));
}

} // namespace
} // namespace kelvor::app
