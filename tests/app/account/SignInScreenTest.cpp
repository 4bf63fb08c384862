#include "AccountFixture.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "shell/gate/AuthLaunchView.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

struct SignInScreen {
    std::unique_ptr<QWidget> window = kelvor::testing::whitePage({900, 640});
    AuthLaunchView* view;

    explicit SignInScreen(AccountService& auth) {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new AuthLaunchView(auth, window.get());
        layout->addWidget(view);
        kelvor::testing::showActive(*window);
    }

    void click() {
        QTest::mouseClick(&view->signInButton(), Qt::LeftButton, {}, view->signInButton().rect().center());
        QCoreApplication::processEvents();
    }
};

TEST(SignInScreenTest, TheButtonOpensTheBrowserAndWaitsWithASpinnerUntilTheAttemptEnds) {
    testing::AccountFixture f;
    f.make();
    SignInScreen screen(*f.auth);
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->spinner().isVisible());
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-idle"));

    screen.click();
    ASSERT_EQ(f.opened.size(), 1U);
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    EXPECT_TRUE(screen.view->spinner().isVisible());
    EXPECT_TRUE(screen.view->spinner().isSpinning());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-working"));
    // A second click while the browser is open starts nothing.
    screen.click();
    EXPECT_EQ(f.opened.size(), 1U);

    // Cancelling leaves no message and re-enables the button.
    f.auth->webAuthSession()->cancel();
    f.waitIdle();
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->spinner().isVisible());
    EXPECT_FALSE(screen.view->errorBox().isVisible());

    // A wrong answer shows its message; the next attempt clears it.
    screen.click();
    EXPECT_TRUE(WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?state=wrong"))));
    f.waitIdle();
    EXPECT_TRUE(screen.view->errorBox().isVisible());
    EXPECT_EQ(screen.view->errorLabel().text(),
              QStringLiteral("Sign-in couldn't be verified. Please try again."));
    screen.click();
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    f.signIn();
    EXPECT_TRUE(f.auth->hasSession());
}

TEST(SignInScreenTest, APageThatCannotOpenShowsTheErrorAndKeepsTheButton) {
    testing::AccountFixture f;
    f.browserOpens = false;
    f.make();
    SignInScreen screen(*f.auth);
    screen.click();
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_TRUE(screen.view->errorBox().isVisible());
    EXPECT_EQ(screen.view->errorLabel().text(), QStringLiteral("Couldn't open sign-in. Please try again."));
    EXPECT_EQ(screen.view->errorLabel().textFormat(), Qt::PlainText);
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-error"));
}

TEST(SignInScreenTest, CancelAndEscapeCallTheSignInOff) {
    testing::AccountFixture f;
    f.make();
    SignInScreen screen(*f.auth);
    EXPECT_FALSE(screen.view->cancelButton().isVisible());
    screen.click();
    ASSERT_TRUE(screen.view->cancelButton().isVisible());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-cancel"));
    QTest::mouseClick(&screen.view->cancelButton(), Qt::LeftButton);
    f.waitIdle();
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->cancelButton().isVisible());
    EXPECT_FALSE(screen.view->errorBox().isVisible());

    screen.click();
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    QTest::keyClick(screen.window.get(), Qt::Key_Escape);
    f.waitIdle();
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    EXPECT_EQ(f.opened.size(), 2U);
}

// `xdg-open` as a machine without a browser has it: it says so and exits 3.
// The account opens pages with it, as the application does.
struct WithoutABrowser {
    kelvor::testing::TempDirectory bin;
    std::optional<kelvor::testing::ScopedEnvironment> path;

    explicit WithoutABrowser(testing::AccountFixture& f) {
        for (const auto& [name, script] :
             {std::pair{"xdg-open",
                        "#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n"},
              std::pair{"xdg-mime", "#!/bin/sh\nexit 0\n"}}) {
            std::ofstream(bin.path() / name) << script;
            std::filesystem::permissions(bin.path() / name, std::filesystem::perms::owner_all);
        }
        path.emplace("PATH", bin.path().string() + ":" + qgetenv("PATH").toStdString());
        SupabaseAuthService::Dependencies dependencies;
        dependencies.configuration = f.configuration();
        dependencies.opener = &WebAuthSession::openInBrowser;
        f.make(std::move(dependencies));
    }
};

TEST(SignInScreenTest, WithoutABrowserTheBoxNamesTheAddressAndOpeningItByHandStillSignsIn) {
    testing::AccountFixture f;
    const WithoutABrowser browser(f);
    SignInScreen screen(*f.auth);
    screen.click();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return screen.view->errorBox().isVisible(); }));
    const QString shown = screen.view->errorLabel().text();
    EXPECT_TRUE(shown.startsWith(
        QStringLiteral("Couldn't open your browser. To sign in, open this address in a browser: ") +
        QString::fromStdString(f.service.signInPageURL()) + QStringLiteral("?state=")))
        << shown.toStdString();
    EXPECT_TRUE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->spinner().isVisible());
    // The attempt is still open: it can be called off.
    EXPECT_TRUE(screen.view->cancelButton().isVisible());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-no-browser"));

    // The address in the box is the attempt's own: its answer signs in.
    const QString state = QUrlQuery(QUrl(shown.mid(shown.indexOf(QStringLiteral("http")))))
                              .queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(f.auth->pendingState(), state);
    ASSERT_TRUE(WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?state=") + state +
                                                     QStringLiteral("&token_hash=") +
                                                     QString::fromStdString(f.service.issueTokenHash()))));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return f.auth->hasSession(); }));
    EXPECT_FALSE(screen.view->errorBox().isVisible());
}

TEST(SignInScreenTest, WithoutABrowserCancelAndEscapeCallTheOpenAttemptOff) {
    testing::AccountFixture f;
    const WithoutABrowser browser(f);
    SignInScreen screen(*f.auth);
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Escape" : "Cancel");
        screen.click();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return screen.view->errorBox().isVisible(); }));
        ASSERT_TRUE(screen.view->cancelButton().isVisible());
        const QString state = f.state();
        if (byKey) {
            QTest::keyClick(screen.window.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(&screen.view->cancelButton(), Qt::LeftButton);
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(screen.view->cancelButton().isVisible());
        EXPECT_FALSE(screen.view->errorBox().isVisible());
        EXPECT_TRUE(screen.view->signInButton().isEnabled());
        EXPECT_EQ(f.auth->pendingState(), std::nullopt);
        // The address the box named no longer signs in.
        EXPECT_FALSE(WebAuthSession::deliverCallback(
            QUrl(QStringLiteral("kelvor://auth-callback?state=") + state + QStringLiteral("&token_hash=") +
                 QString::fromStdString(f.service.issueTokenHash()))));
        f.waitIdle();
        EXPECT_FALSE(f.auth->hasSession());
        EXPECT_FALSE(screen.view->errorBox().isVisible());
    }
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-no-browser-cancelled"));
}

// The stored session is read from a keyring that holds its reads, as one that
// does not answer (or waits for an unlock) does.
TEST(SignInScreenTest, AKeyringThatDoesNotAnswerShowsItsMessageAndTryAgainReadsAgain) {
    testing::AccountFixture f;
    f.make();
    f.signIn();
    SignInScreen screen(f.makeWhileTheKeyringHoldsReads());
    const auto showsTheMessage = [&] {
        return screen.view->tryAgainButton().isVisible() && screen.view->errorBox().isVisible();
    };
    ASSERT_TRUE(kelvor::testing::eventually(showsTheMessage));
    EXPECT_EQ(screen.view->errorLabel().text(),
              QStringLiteral("Couldn't read your keyring: it didn't answer. Please try again."));
    EXPECT_FALSE(screen.view->spinner().isVisible());
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->cancelButton().isVisible());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-keyring-silent"));
    // Nothing to call off; signing in waits for the stored session.
    QTest::keyClick(screen.window.get(), Qt::Key_Escape);
    QTest::mouseClick(&screen.view->signInButton(), Qt::LeftButton);
    EXPECT_TRUE(showsTheMessage());
    EXPECT_TRUE(f.opened.size() == 1U);

    // Still silent: the spinner again, then the message again.
    QTest::mouseClick(&screen.view->tryAgainButton(), Qt::LeftButton);
    EXPECT_TRUE(screen.view->spinner().isVisible());
    EXPECT_FALSE(screen.view->tryAgainButton().isVisible());
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    ASSERT_TRUE(kelvor::testing::eventually(showsTheMessage));

    // Tried again as the keyring comes back: the stored session is found.
    QTest::mouseClick(&screen.view->tryAgainButton(), Qt::LeftButton);
    f.secrets->holdReads(false);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return f.auth->hasSession(); }));
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    EXPECT_FALSE(screen.view->tryAgainButton().isVisible());
}

// The keyring stays silent past the message, then its read ends in an error
// (as D-Bus's own time-out ends it): the screen is not signed out.
TEST(SignInScreenTest, AKeyringReadThatEndsInAnErrorKeepsTheMessageAndTryAgain) {
    testing::AccountFixture f;
    f.storeASession();
    SignInScreen screen(f.makeWhileTheKeyringHoldsReads());
    const auto showsTheMessage = [&] {
        return screen.view->tryAgainButton().isVisible() && screen.view->errorBox().isVisible();
    };
    ASSERT_TRUE(kelvor::testing::eventually(showsTheMessage));
    const kelvor::testing::LogCapture log;
    f.secrets->failReadsWith(SecretStatus::notAvailable);
    f.secrets->holdReads(false);
    // Until the read's end has reached the service: a report, or its error logged.
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return !f.reports.empty() || !log.messages("auth", spdlog::level::err).empty(); }));
    EXPECT_TRUE(f.reports.empty()) << "an error is no sign-out";
    EXPECT_TRUE(showsTheMessage());
    EXPECT_EQ(screen.view->errorLabel().text(),
              QStringLiteral("Couldn't read your keyring: it didn't answer. Please try again."));
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-keyring-read-failed"));

    // The keyring is back: Try Again finds the stored session.
    f.secrets->failReadsWith(std::nullopt);
    QTest::mouseClick(&screen.view->tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return f.auth->hasSession(); }));
    EXPECT_EQ(f.reports, std::vector<bool>{true});
    EXPECT_FALSE(screen.view->errorBox().isVisible());
    EXPECT_FALSE(screen.view->tryAgainButton().isVisible());
}

// A keyring that fails the read at once (none running, say): what failed, with Try Again.
TEST(SignInScreenTest, AKeyringReadThatFailsAtOnceSaysWhyWithTryAgain) {
    testing::AccountFixture f;
    f.storeASession();
    SignInScreen screen(f.makeWhileTheKeyringFailsReads(SecretStatus::notAvailable));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return screen.view->tryAgainButton().isVisible(); }));
    EXPECT_TRUE(f.reports.empty());
    EXPECT_TRUE(screen.view->errorBox().isVisible());
    EXPECT_EQ(
        screen.view->errorLabel().text(),
        QStringLiteral("Couldn't read your keyring: the keyring item could not be read (status -25291: no "
                       "Secret Service is available (start a keyring such as GNOME Keyring and unlock "
                       "it)). Please try again."));
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-keyring-read-error"));
}

// An account whose state the test sets.
class StubAccount final : public AccountService {
public:
    bool working = false;
    std::optional<QString> message;
    void set(bool isWorking, std::optional<QString> text) {
        working = isWorking;
        message = std::move(text);
        emit stateChanged();
    }
    bool hasSession() const override { return false; }
    bool isWorking() const override { return working; }
    std::optional<QString> errorMessage() const override { return message; }
    std::optional<QString> accessToken() const override { return std::nullopt; }
    std::optional<QString> displayName() const override { return std::nullopt; }
    void beginSignIn() override {}
    void signOut() override {}
    void recordLegalConsent(const QString&, const QString&) override {}
};

TEST(SignInScreenTest, ALongServerMessageWrapsInsideTheBoxAsPlainText) {
    StubAccount auth;
    SignInScreen screen(auth);
    auto& note = *screen.view->findChildren<QLabel*>().back();
    const int noteTop = note.mapTo(screen.window.get(), QPoint()).y();
    auth.set(false,
             QStringLiteral("<b>Token</b> has expired or is invalid because the sign-in link was opened "
                            "in another browser; request a new link and try again."));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.view->errorLabel().text().left(12), QStringLiteral("<b>Token</b>"));
    EXPECT_GT(screen.view->errorLabel().height(),
              QFontMetrics(screen.view->errorLabel().font()).height() * 2 - 2);
    EXPECT_LE(screen.view->errorBox().width(), AuthLaunchView::contentWidth);
    const QRect label = screen.view->errorLabel().geometry();
    EXPECT_GE(label.left(), 10);
    EXPECT_LE(label.right(), screen.view->errorBox().width() - 10);
    EXPECT_GT(note.mapTo(screen.window.get(), QPoint()).y() + note.height(), noteTop);
    kelvor::testing::saveScreenshot(*screen.window, QStringLiteral("account-sign-in-long-error"));
    auth.set(true, std::nullopt);
    EXPECT_FALSE(screen.view->signInButton().isEnabled());
    EXPECT_FALSE(screen.view->errorBox().isVisible());
}

} // namespace
} // namespace kelvor::app
