#include "AccountFixture.h"
#include "runtime/AbandonedTasks.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::AccountFixture;

const QString keyringMessage =
    QStringLiteral("Couldn't read your keyring: it didn't answer. Please try again.");

// A stored session, then a service created while the keyring holds its reads.
SupabaseAuthService& signedInThenKeyringHoldsReads(AccountFixture& f, bool ignoringStop = false) {
    f.storeASession();
    return f.makeWhileTheKeyringHoldsReads(ignoringStop);
}

bool abandonedTasksEnded() {
    return AbandonedTasks::process().running() == 0;
}

// The lines the service logged about a read the keyring ended in an error.
std::vector<std::string> readErrorsLogged(const kelvor::testing::LogCapture& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.messages("auth", spdlog::level::err)) {
        if (line.starts_with("the keyring could not read the stored session: ")) {
            found.push_back(line);
        }
    }
    return found;
}

// Statuses a read can end in besides an answer: what D-Bus's own time-out
// and a missing keyring become, a denial, a keyring that stays locked.
const std::vector<std::int32_t> readErrors = {SecretStatus::notAvailable, SecretStatus::authFailed,
                                              SecretStatus::interactionNotAllowed};

TEST(SessionRestoreTest, AKeyringThatDoesNotAnswerEndsTheWaitWithAMessageAndAnotherReadFindsTheSession) {
    AccountFixture f;
    SupabaseAuthService& auth = signedInThenKeyringHoldsReads(f);
    EXPECT_TRUE(auth.isWorking());
    EXPECT_FALSE(auth.canRetrySessionRead());
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
    EXPECT_FALSE(auth.isWorking());
    EXPECT_TRUE(auth.isRestoring());
    EXPECT_EQ(auth.errorMessage(), keyringMessage);
    EXPECT_TRUE(f.reports.empty());
    // Signing in waits for the stored session.
    auth.signIn();
    EXPECT_EQ(f.opened.size(), 1U);

    // Asking again gives the unanswered read up: its keyring call ends.
    auth.retrySessionRead();
    EXPECT_TRUE(auth.isWorking());
    EXPECT_FALSE(auth.canRetrySessionRead());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return abandonedTasksEnded() && f.secrets->waitingReads() == 1; }));

    f.secrets->holdReads(false);
    f.waitIdle();
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    EXPECT_TRUE(auth.hasSession());
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_FALSE(auth.canRetrySessionRead());
}

TEST(SessionRestoreTest, AnAnswerAfterTheTimeOutIsStillTaken) {
    AccountFixture f;
    SupabaseAuthService& auth = signedInThenKeyringHoldsReads(f);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
    // Unlocked at last.
    f.secrets->holdReads(false);
    f.waitIdle();
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_FALSE(auth.canRetrySessionRead());
}

// The read the screen gave up on ends later in an error (D-Bus's own 25 s
// time-out, say): the session is still unknown, so the message and Try Again
// stay, and Try Again reads again.
TEST(SessionRestoreTest, AReadThatEndsInAnErrorAfterTheTimeOutKeepsTheMessageAndTryAgainFindsTheSession) {
    for (const std::int32_t status : readErrors) {
        SCOPED_TRACE(status);
        AccountFixture f;
        SupabaseAuthService& auth = signedInThenKeyringHoldsReads(f);
        ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
        const kelvor::testing::LogCapture log;
        f.secrets->failReadsWith(status);
        f.secrets->holdReads(false);
        ASSERT_TRUE(kelvor::testing::eventually(
            [&] { return !f.reports.empty() || !readErrorsLogged(log).empty(); }));
        EXPECT_TRUE(f.reports.empty()) << "an error is no sign-out";
        EXPECT_FALSE(auth.hasSession());
        EXPECT_EQ(auth.errorMessage(), keyringMessage);
        EXPECT_TRUE(auth.canRetrySessionRead());
        EXPECT_FALSE(auth.isWorking());
        EXPECT_TRUE(auth.isRestoring());
        ASSERT_EQ(readErrorsLogged(log).size(), 1U);
        EXPECT_NE(readErrorsLogged(log)[0].find(std::to_string(status)), std::string::npos);

        // The keyring answers again.
        f.secrets->failReadsWith(std::nullopt);
        auth.retrySessionRead();
        EXPECT_TRUE(auth.isWorking());
        EXPECT_EQ(auth.errorMessage(), std::nullopt);
        f.waitIdle();
        EXPECT_EQ(f.reports, std::vector<bool>{true});
        EXPECT_TRUE(auth.hasSession());
        EXPECT_FALSE(auth.canRetrySessionRead());
        EXPECT_EQ(auth.errorMessage(), std::nullopt);
    }
}

// An error within the time the screen waits shows what failed, with Try Again.
TEST(SessionRestoreTest, AReadThatFailsAtOnceSaysWhyAndTryAgainReadsAgain) {
    for (const std::int32_t status : readErrors) {
        SCOPED_TRACE(status);
        AccountFixture f;
        f.storeASession();
        const kelvor::testing::LogCapture log;
        SupabaseAuthService& auth = f.makeWhileTheKeyringFailsReads(status);
        ASSERT_TRUE(kelvor::testing::eventually([&] { return !f.reports.empty() || !auth.isWorking(); }));
        EXPECT_TRUE(f.reports.empty());
        EXPECT_TRUE(auth.canRetrySessionRead());
        const QString message = auth.errorMessage().value_or(QString());
        EXPECT_TRUE(message.startsWith(QStringLiteral("Couldn't read your keyring: ")))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral(". Please try again."))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::number(status))) << message.toStdString();
        EXPECT_EQ(readErrorsLogged(log).size(), 1U);
        // Signing in waits for the stored session.
        auth.signIn();
        EXPECT_TRUE(f.opened.size() == 1U);

        // Still failing: the same again.
        auth.retrySessionRead();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return !auth.isWorking(); }));
        EXPECT_TRUE(auth.canRetrySessionRead());
        EXPECT_EQ(auth.errorMessage(), message);
        EXPECT_EQ(readErrorsLogged(log).size(), 2U);

        f.secrets->failReadsWith(std::nullopt);
        auth.retrySessionRead();
        f.waitIdle();
        EXPECT_EQ(f.reports, std::vector<bool>{true});
        EXPECT_EQ(auth.errorMessage(), std::nullopt);
    }
}

// Only "no such item" means signed out, also when it comes after the message.
TEST(SessionRestoreTest, AKeyringThatAnswersNoSuchItemSignsOutEvenLate) {
    AccountFixture f;
    SupabaseAuthService& auth = signedInThenKeyringHoldsReads(f);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
    ASSERT_EQ(f.secrets->remove(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey),
              SecretStatus::success);
    f.secrets->holdReads(false);
    f.waitIdle();
    EXPECT_EQ(f.reports, std::vector<bool>{false});
    EXPECT_EQ(auth.errorMessage(), std::nullopt);
    EXPECT_FALSE(auth.canRetrySessionRead());
    auth.signIn();
    EXPECT_EQ(f.opened.size(), 2U);
    auth.cancelSignIn();
    f.waitIdle();
}

// A call that can't be given up (a keyring call stuck for good) keeps its
// thread, owned by the process's abandoned tasks: neither asking again nor
// the service's end waits for it.
TEST(SessionRestoreTest, AReadThatIgnoresItsStopNeitherHoldsTheServiceNorIsLost) {
    AccountFixture f;
    SupabaseAuthService& auth = signedInThenKeyringHoldsReads(f, true);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
    auth.retrySessionRead();
    EXPECT_EQ(AbandonedTasks::process().running(), 1U);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return auth.canRetrySessionRead(); }));
    f.auth.reset();
    EXPECT_EQ(AbandonedTasks::process().running(), 2U);

    f.secrets->holdReads(false);
    EXPECT_TRUE(kelvor::testing::eventually(abandonedTasksEnded));
}

} // namespace
} // namespace kelvor::app
