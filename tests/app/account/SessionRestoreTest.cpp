#include "AccountFixture.h"
#include "runtime/AbandonedTasks.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::AccountFixture;

const QString keyringMessage =
    QStringLiteral("Couldn't read your keyring: it didn't answer. Please try again.");

// A stored session, then a service created while the keyring holds its reads.
SupabaseAuthService& signedInThenKeyringHoldsReads(AccountFixture& f, bool ignoringStop = false) {
    f.make();
    f.signIn();
    f.reports.clear();
    return f.makeWhileTheKeyringHoldsReads(ignoringStop);
}

bool abandonedTasksEnded() {
    return AbandonedTasks::process().running() == 0;
}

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
