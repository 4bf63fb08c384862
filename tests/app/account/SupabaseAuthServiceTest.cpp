#include "AccountFixture.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <QThreadPool>
#include <QUuid>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvor::app {
namespace {

using testing::AccountFixture;

const QString couldNotOpen = QStringLiteral("Couldn't open sign-in. Please try again.");
const QString couldNotVerify = QStringLiteral("Sign-in couldn't be verified. Please try again.");
const QString didNotComplete = QStringLiteral("Sign-in didn't complete. Please try again.");

// Every line the service logged must be free of tokens and callback URLs.
void expectNoSecrets(const kelvor::testing::LogCapture& log, const std::vector<std::string>& secrets) {
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.message.find("kelvor://"), std::string::npos) << line.message;
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        }
    }
}

TEST(SupabaseAuthServiceTest, NothingStoredIsTheFirstReportAndSignInOpensThePageWithAFreshState) {
    AccountFixture f;
    auto& auth = f.make();
    EXPECT_EQ(f.reports, std::vector<bool>{false});
    EXPECT_FALSE(auth.displayName());

    auth.signIn();
    ASSERT_EQ(f.opened.size(), 1U);
    EXPECT_TRUE(auth.isWorking());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    const QString state = f.state();
    EXPECT_EQ(auth.pendingState(), state);
    // A version 4 UUID in upper-case text; the page's own address is kept.
    const QUuid uuid(state);
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(uuid.version(), QUuid::Random);
    EXPECT_EQ(state, state.toUpper());
    EXPECT_EQ(f.opened[0].adjusted(QUrl::RemoveQuery).toString(),
              QString::fromStdString(f.service.signInPageURL()));
    EXPECT_EQ(QUrlQuery(f.opened[0]).queryItems().size(), 1);

    auth.webAuthSession()->cancel();
    f.waitIdle();
    auth.signIn();
    EXPECT_NE(f.state(), state);
    auth.webAuthSession()->cancel();
    f.waitIdle();
}

// What each callback URL leads to. `%S` stands for the attempt's state.
TEST(SupabaseAuthServiceTest, CallbackTable) {
    struct Row {
        const char* name;
        const char* query; // after "kelvor://auth-callback?"; %S the state, %H a valid token hash
        std::optional<QString> message;
        bool signedIn;
        std::size_t verifies;
        std::vector<std::string> errors;
    };
    const Row rows[] = {
        {"valid", "state=%S&token_hash=%H", std::nullopt, true, 1, {}},
        {"state in lower case", "state=%s&token_hash=%H", couldNotVerify, false, 0, {}},
        {"second state ignored", "state=%S&state=other&token_hash=%H", std::nullopt, true, 1, {}},
        {"only the first state counts", "state=other&state=%S&token_hash=%H", couldNotVerify, false, 0, {}},
        {"no state", "token_hash=%H", couldNotVerify, false, 0, {}},
        {"empty state", "state=&token_hash=%H", couldNotVerify, false, 0, {}},
        {"no query", "", couldNotVerify, false, 0, {}},
        {"no token hash", "state=%S", didNotComplete, false, 0, {}},
        {"empty token hash", "state=%S&token_hash=", didNotComplete, false, 0, {}},
        {"unknown token hash",
         "state=%S&token_hash=forged",
         QStringLiteral("Email link is invalid or has expired"),
         false,
         1,
         {"handoff verifyOTP failed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountFixture f;
        auto& auth = f.make();
        const kelvor::testing::LogCapture log;
        auth.signIn();
        const std::string hash = f.service.issueTokenHash();
        QString query = QString::fromLatin1(row.query);
        query.replace(QStringLiteral("%S"), f.state());
        query.replace(QStringLiteral("%s"), f.state().toLower());
        query.replace(QStringLiteral("%H"), QString::fromStdString(hash));
        EXPECT_TRUE(WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?") + query)));
        f.waitIdle();
        EXPECT_EQ(auth.errorMessage(), row.message);
        EXPECT_EQ(auth.hasSession(), row.signedIn);
        EXPECT_EQ(f.storedSession().has_value(), row.signedIn);
        EXPECT_EQ(f.service.requestsTo("/auth/v1/verify").size(), row.verifies);
        EXPECT_EQ(log.messages("auth", spdlog::level::err), row.errors);
        EXPECT_FALSE(auth.pendingState());
        EXPECT_EQ(auth.webAuthSession(), nullptr);
        EXPECT_EQ(f.reports.back(), row.signedIn);
        std::vector<std::string> secrets = {hash};
        if (auth.currentSession()) {
            secrets.push_back(auth.currentSession()->accessToken);
            secrets.push_back(auth.currentSession()->refreshToken);
        }
        expectNoSecrets(log, secrets);
        // The attempt is over: a late answer finds nothing pending.
        EXPECT_FALSE(
            WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?") + query)));
    }
}

TEST(SupabaseAuthServiceTest, CallbacksWithoutAnAttemptOrOfAnotherKindAreIgnored) {
    AccountFixture f;
    auto& auth = f.make();
    EXPECT_FALSE(
        WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?state=x&token_hash=y"))));
    auth.signIn();
    const QString tooLong = QStringLiteral("kelvor://auth-callback?state=") + f.state() +
                            QStringLiteral("&token_hash=") + QString(4096, QLatin1Char('a'));
    EXPECT_FALSE(WebAuthSession::deliverCallback(QUrl(tooLong)));
    EXPECT_FALSE(
        WebAuthSession::deliverCallback(QUrl(QStringLiteral("https://example.com/?state=") + f.state())));
    EXPECT_TRUE(auth.isWorking());
    EXPECT_TRUE(auth.webAuthSession() != nullptr);
    auth.webAuthSession()->cancel();
    f.waitIdle();
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_TRUE(f.service.requestsTo("/auth/v1/verify").empty());
}

TEST(SupabaseAuthServiceTest, AnUnansweredAttemptEndsWithATimeOutMessage) {
    AccountFixture f;
    SupabaseAuthService::Dependencies dependencies;
    dependencies.configuration = f.configuration();
    dependencies.signInTimeout = std::chrono::milliseconds(0);
    auto& auth = f.make(std::move(dependencies));
    auth.signIn();
    EXPECT_TRUE(auth.isWorking());
    f.waitIdle();
    EXPECT_EQ(auth.errorMessage(), QStringLiteral("Sign-in timed out. Please try again."));
    EXPECT_FALSE(auth.pendingState());
    EXPECT_FALSE(auth.canCancelSignIn());
    EXPECT_FALSE(
        WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?state=") + f.state())));
}

// A service that takes connections and never answers.
class SilentService {
public:
    SilentService() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(socket_, 4), 0);
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
    }
    ~SilentService() { ::close(socket_); }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int socket_;
    int port_ = 0;
};

TEST(SupabaseAuthServiceTest, AnAttemptIsCalledOffInTheBrowserOrWhileAServiceThatDoesNotAnswerChecksIt) {
    AccountFixture f;
    const SilentService silent;
    SupabaseAuthService::Dependencies dependencies;
    dependencies.configuration = f.configuration();
    dependencies.configuration.serviceBaseURL = silent.url();
    auto& auth = f.make(std::move(dependencies));
    const kelvor::testing::LogCapture log;

    // In the browser.
    EXPECT_FALSE(auth.canCancelSignIn());
    auth.signIn();
    EXPECT_TRUE(auth.canCancelSignIn());
    auth.cancelSignIn();
    f.waitIdle();
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_FALSE(auth.canCancelSignIn());
    EXPECT_FALSE(WebAuthSession::deliverCallback(f.answer()));

    // The browser answered; the service never does.
    auth.signIn();
    ASSERT_TRUE(WebAuthSession::deliverCallback(f.answer()));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.webAuthSession() == nullptr; }));
    EXPECT_TRUE(auth.isWorking());
    EXPECT_TRUE(auth.canCancelSignIn());
    auth.cancelSignIn();
    EXPECT_FALSE(auth.isWorking());
    EXPECT_FALSE(auth.canCancelSignIn());
    // The abandoned check ends quietly and leaves no session.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(kelvor::testing::eventuallyMilliseconds));
    QCoreApplication::processEvents();
    EXPECT_FALSE(auth.hasSession());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_TRUE(log.messages("auth", spdlog::level::err).empty());
    // A new attempt may start at once.
    auth.signIn();
    EXPECT_EQ(f.opened.size(), 3U);
    EXPECT_TRUE(auth.isWorking());
    auth.cancelSignIn();
    f.waitIdle();
}

TEST(SupabaseAuthServiceTest, ABrowserThatFailsLaterLeavesTheAddressAndTheAttemptAnswerable) {
    AccountFixture f;
    auto& auth = f.make();
    auth.signIn();
    ASSERT_TRUE(f.openFailed);
    const QUrl page = f.opened.back();
    f.openFailed();
    EXPECT_FALSE(auth.isWorking());
    EXPECT_TRUE(auth.canCancelSignIn());
    EXPECT_EQ(auth.errorMessage(),
              QStringLiteral("Couldn't open your browser. To sign in, open this address in a browser: ") +
                  QString::fromUtf8(page.toEncoded()));
    // The user opens it by hand: its answer still signs in.
    ASSERT_TRUE(WebAuthSession::deliverCallback(f.answer()));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.hasSession(); }));
    EXPECT_EQ(auth.errorMessage(), std::nullopt);

    // Or presses the button again: a new attempt replaces it, and the old page's answer is refused.
    auth.signOut();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !auth.hasSession(); }));
    auth.signIn();
    f.openFailed();
    const QUrl stale = f.answer();
    auth.signIn();
    EXPECT_TRUE(auth.isWorking());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    ASSERT_TRUE(WebAuthSession::deliverCallback(stale));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.errorMessage() == couldNotVerify; }));
    EXPECT_FALSE(auth.isWorking());
    EXPECT_FALSE(auth.hasSession());
    EXPECT_EQ(f.service.requestsTo("/auth/v1/verify").size(), 1U);
}

TEST(SupabaseAuthServiceTest, APageThatCannotBeOpenedOrIsNotConfiguredSaysSo) {
    AccountFixture f;
    f.browserOpens = false;
    auto& auth = f.make();
    auth.signIn();
    EXPECT_FALSE(auth.isWorking());
    EXPECT_EQ(auth.errorMessage(), couldNotOpen);
    EXPECT_EQ(auth.webAuthSession(), nullptr);

    for (const char* page : {"", "http://sign-in.example.com/", "not a url"}) {
        AccountFixture g;
        SupabaseAuthService::Dependencies dependencies;
        dependencies.configuration = g.configuration();
        dependencies.configuration.signInPageURL = page;
        auto& other = g.make(std::move(dependencies));
        other.signIn();
        EXPECT_EQ(other.errorMessage(), couldNotOpen) << page;
        EXPECT_FALSE(other.isWorking());
        EXPECT_TRUE(g.opened.empty());
    }
}

TEST(SupabaseAuthServiceTest, DisplayNameCapitalisesTheLocalPart) {
    AccountFixture f;
    auto& auth = f.make();
    f.signIn();
    EXPECT_EQ(auth.displayName(), QStringLiteral("Ada.lovelace"));
    auth.signOut(nullptr);
    EXPECT_TRUE(kelvor::testing::eventually([&] { return !auth.hasSession(); }));
    EXPECT_EQ(auth.displayName(), std::nullopt);
}

TEST(SupabaseAuthServiceTest, ANewServiceRestoresTheStoredSessionAndSignOutRemovesIt) {
    AccountFixture f;
    f.make();
    f.signIn();
    const AuthSession session = *f.auth->currentSession();
    ASSERT_TRUE(f.storedSession());

    f.reports.clear();
    f.make();
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    EXPECT_EQ(f.auth->currentSession(), session);
    EXPECT_TRUE(f.service.requestsTo("/auth/v1/token").empty());

    bool done = false;
    f.auth->signOut([&] { done = true; });
    EXPECT_TRUE(kelvor::testing::eventually([&] { return done; }));
    EXPECT_EQ(f.reports.back(), false);
    EXPECT_FALSE(f.storedSession());
    EXPECT_FALSE(f.service.isAccessTokenValid(session.accessToken));
}

TEST(SupabaseAuthServiceTest, AnExpiredStoredSessionIsRefreshedFirstAndARefusedOneEnds) {
    AccountFixture f;
    f.make();
    f.signIn();
    const AuthSession old = *f.auth->currentSession();

    SupabaseAuthService::Dependencies later;
    later.configuration = f.configuration();
    later.now = [] { return std::int64_t{4'000'000'000}; };
    f.reports.clear();
    f.make(std::move(later));
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    ASSERT_TRUE(f.auth->currentSession());
    EXPECT_NE(f.auth->currentSession()->accessToken, old.accessToken);
    EXPECT_EQ(f.service.requestsTo("/auth/v1/token").size(), 1U);
    EXPECT_EQ(AuthSession::fromJSON(*f.storedSession(), 0).accessToken,
              f.auth->currentSession()->accessToken);

    // The stored refresh token is now a used one: the service refuses it.
    const std::string used = old.toJSON();
    f.secrets->put(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey,
                   std::vector<unsigned char>(used.begin(), used.end()));
    SupabaseAuthService::Dependencies again;
    again.configuration = f.configuration();
    again.now = [] { return std::int64_t{4'000'000'000}; };
    f.reports.clear();
    f.make(std::move(again));
    EXPECT_EQ(f.reports, std::vector<bool>{false});
    EXPECT_FALSE(f.storedSession());
}

TEST(SupabaseAuthServiceTest, SignOutRemovesTheStoredSessionEvenWhenTheServiceIsUnreachable) {
    AccountFixture f;
    f.make();
    f.signIn();
    SupabaseAuthService::Dependencies offline;
    offline.configuration = f.configuration();
    offline.configuration.serviceBaseURL = "http://127.0.0.1:1";
    f.make(std::move(offline));
    ASSERT_TRUE(f.auth->hasSession());
    const kelvor::testing::LogCapture log;
    bool done = false;
    f.auth->signOut([&] { done = true; });
    EXPECT_TRUE(kelvor::testing::eventually([&] { return done; }));
    EXPECT_FALSE(f.auth->hasSession());
    EXPECT_FALSE(f.storedSession());
    EXPECT_EQ(log.messages("auth", spdlog::level::err), std::vector<std::string>{"auth sign-out failed"});
}

TEST(SupabaseAuthServiceTest, DeleteAccountTable) {
    using Mode = standin::AccountStandIn::DeleteMode;
    struct Row {
        const char* name;
        Mode mode;
        bool deleted;
        std::optional<QString> message; // nullopt: none; "*": any transport text
        std::vector<std::string> errors;
    };
    const Row rows[] = {
        {"2xx", Mode::succeed, true, std::nullopt, {}},
        {"500",
         Mode::serverError,
         false,
         QStringLiteral("Couldn't delete your account (server error 500). Please try again."),
         {"delete-account failed status=500"}},
        {"dropped", Mode::dropConnection, false, QStringLiteral("*"), {"auth request failed"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountFixture f;
        auto& auth = f.make();
        f.signIn();
        f.service.setDeleteMode(row.mode);
        const kelvor::testing::LogCapture log;
        std::optional<bool> result;
        auth.deleteAccount([&](bool deleted) {
            EXPECT_EQ(auth.hasSession(), !deleted);
            result = deleted;
        });
        EXPECT_TRUE(auth.isWorking());
        EXPECT_TRUE(kelvor::testing::eventually([&] { return result.has_value(); }));
        EXPECT_EQ(result, row.deleted);
        EXPECT_FALSE(auth.isWorking());
        EXPECT_EQ(auth.hasSession(), !row.deleted);
        EXPECT_EQ(f.storedSession().has_value(), !row.deleted);
        if (row.message == QStringLiteral("*")) {
            ASSERT_TRUE(auth.errorMessage());
            EXPECT_FALSE(auth.errorMessage()->isEmpty());
        } else {
            EXPECT_EQ(auth.errorMessage(), row.message);
        }
        EXPECT_EQ(log.messages("auth", spdlog::level::err), row.errors);
        EXPECT_EQ(f.service.requestsTo("/functions/v1/delete-account").size(), 1U);
    }
}

TEST(SupabaseAuthServiceTest, ARefusedDeletionsMessageEndsWithTheSession) {
    AccountFixture f;
    auto& auth = f.make();
    f.signIn();
    f.service.setDeleteMode(standin::AccountStandIn::DeleteMode::serverError);
    std::optional<bool> result;
    auth.deleteAccount([&](bool deleted) { result = deleted; });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return result.has_value(); }));
    ASSERT_TRUE(auth.errorMessage().has_value());
    // Signed out, the sign-in screen starts clean.
    auth.signOut();
    f.waitIdle();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !auth.hasSession(); }));
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
}

TEST(SupabaseAuthServiceTest, DeletingWhileSignedOutSendsNothing) {
    AccountFixture f;
    auto& auth = f.make();
    std::optional<bool> result;
    auth.deleteAccount([&](bool deleted) { result = deleted; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(auth.errorMessage(), QStringLiteral("You must be signed in to delete your account."));
    EXPECT_FALSE(auth.isWorking());
    EXPECT_TRUE(f.service.requestsTo("/functions/v1/delete-account").empty());
}

} // namespace
} // namespace kelvor::app
