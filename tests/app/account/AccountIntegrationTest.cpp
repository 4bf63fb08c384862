#include "AccountStandIn.h"
#include "account/SupabaseAuthService.h"
#include "design/PrimaryButton.h"
#include "shell/ApplicationMain.h"
#include "shell/ContentView.h"
#include "shell/KelvorApp.h"
#include "shell/KelvorWindow.h"
#include "shell/ShellFakes.h"
#include "shell/SingleInstance.h"
#include "shell/gate/AuthLaunchView.h"
#include "shell/gate/LegalConsentGateView.h"
#include "shell/gate/ModelSetupView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"

#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using standin::AccountStandIn;

constexpr const char* publicKey = "integration-public-key";

SupabaseAuthService::Dependencies keyringAccount(const AccountStandIn& service,
                                                 WebAuthSession::Opener opener = {}) {
    SupabaseAuthService::Dependencies dependencies;
    dependencies.configuration = {service.baseURL(), service.signInPageURL(), publicKey};
    dependencies.http = makeCurlHttpClient();
    dependencies.secrets = platformSecretStore();
    dependencies.opener = std::move(opener);
    return dependencies;
}

bool awaitIdle(const SupabaseAuthService& auth) {
    return kelvor::testing::eventually([&] { return !auth.isWorking() && !auth.isRestoring(); });
}

TEST(AccountKeyringIntegration, ANewServiceRestoresTheSessionAndSignOutRemovesTheItem) {
    AccountStandIn service(publicKey);
    const auto keyring = platformSecretStore();
    std::optional<AuthSession> signedIn;
    {
        SupabaseAuthService auth(
            keyringAccount(service, [](const QUrl&, const WebAuthSession::OpenFailed&) { return true; }));
        ASSERT_TRUE(awaitIdle(auth));
        EXPECT_FALSE(auth.hasSession());
        auth.signIn();
        const QString state = *auth.pendingState();
        ASSERT_TRUE(WebAuthSession::deliverCallback(QUrl(QStringLiteral("kelvor://auth-callback?state=") +
                                                         state + QStringLiteral("&token_hash=") +
                                                         QString::fromStdString(service.issueTokenHash()))));
        ASSERT_TRUE(awaitIdle(auth));
        ASSERT_TRUE(auth.hasSession());
        signedIn = auth.currentSession();
    }
    EXPECT_EQ(keyring->exists(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey),
              SecretStatus::success);

    SupabaseAuthService restored(keyringAccount(service));
    std::vector<bool> reports;
    restored.setOnSessionChange([&](bool has) { reports.push_back(has); });
    ASSERT_TRUE(awaitIdle(restored));
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(restored.currentSession(), signedIn);

    bool done = false;
    restored.signOut([&] { done = true; });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return done; }));
    EXPECT_EQ(keyring->exists(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey),
              SecretStatus::itemNotFound);
}

// Model setup that fails on its first run and succeeds on the next.
class FlakyModels final : public ShellBackendServices {
public:
    ModelSetupState state;
    int runs = 0;
    ModelSetupState modelSetup() const override { return state; }
    using ShellBackendServices::provisionModels;
    void provisionModels(std::stop_token /*stop*/) override {
        ++runs;
        state = runs == 1 ? ModelSetupState::failed("The model hub could not be reached.")
                          : ModelSetupState::ready();
        QMetaObject::invokeMethod(
            this, [this] { emit modelSetupChanged(); }, Qt::QueuedConnection);
    }
    bool allModelsPresent() const override { return false; }
    void releaseIdleChat() override {}
    void warmUpChatModel() override {}
    void setMeetingNotesPaneVisible(bool) override {}
    bool storedContextCollectionEnabled() const override { return true; }
};

// Drives the real X server's pointer, like a person at the desk.
void clickWithXdotool(QWidget& widget, QPoint at = {}) {
    const QPoint global = widget.mapToGlobal(at.isNull() ? widget.rect().center() : at);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                 QString::number(global.x()), QString::number(global.y())}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

TEST(AccountEndToEnd, ANewUserSignsInThroughTheBrowserSetsUpModelsAndAgreesToTheTerms) {
    testing::clearPreferences();
    ShellPreferences().setHasCompletedOnboarding(true);
    AccountStandIn service(publicKey);
    const QString kelvorBinary =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../app/kelvor"));
    ASSERT_TRUE(QFileInfo(kelvorBinary).isExecutable()) << kelvorBinary.toStdString();

    // The "browser": fetches the sign-in page, follows its button to the
    // redirect into kelvor:// and lets the desktop start `kelvor <url>`.
    QProcess secondLaunch;
    const auto http = makeCurlHttpClient();
    const auto browser = [&](const QUrl& page, const WebAuthSession::OpenFailed&) {
        HttpRequest request;
        request.url = page.toString().toStdString();
        const HttpResponse shown = http->get(request, {});
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
        EXPECT_EQ(shown.status, 200);
        EXPECT_NE(shown.body.find("/sign-in/continue?state=" + state.toStdString()), std::string::npos);
        request.url = service.baseURL() + "/sign-in/continue?state=" + state.toStdString();
        request.followRedirects = false;
        const HttpResponse redirect = http->get(request, {});
        EXPECT_EQ(redirect.status, 302);
        if (!redirect.location) {
            return false;
        }
        secondLaunch.start(kelvorBinary, {QString::fromStdString(*redirect.location)});
        return true;
    };

    testing::FakeBackend backend;
    auto models = std::make_unique<FlakyModels>();
    FlakyModels& setup = *models;
    KelvorApp kelvor(KelvorApp::Dependencies{
        .lifecycle = backend.lifecycle(),
        .coordinator = testing::quietCoordinator(),
        .auth = std::make_unique<SupabaseAuthService>(keyringAccount(service, browser)),
        .backendServices = std::move(models),
        .chatStore = nullptr,
        .idleTimer = std::make_unique<testing::ManualOneShotTimer>(std::make_shared<ManualClock>()),
        .requestQuit = [] {},
        .notifications = nullptr,
    });
    SingleInstance instance;
    ASSERT_EQ(instance.claim(), SingleInstance::Role::primary);
    routeInstanceRequests(instance, kelvor);
    kelvor.launch();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kelvor.window()));
    auto& auth = static_cast<SupabaseAuthService&>(kelvor.auth());
    ASSERT_TRUE(awaitIdle(auth));
    ContentView& content = kelvor.content();
    ASSERT_EQ(content.screen(), ContentView::Screen::signIn);

    auto* signIn = qobject_cast<AuthLaunchView*>(content.screenWidget());
    ASSERT_NE(signIn, nullptr);
    QTest::mouseClick(&signIn->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return content.screen() == ContentView::Screen::modelSetup; }));
    // It may have ended while the loop above ran (waitForFinished would then
    // answer false), so wait on its state.
    ASSERT_TRUE(kelvor::testing::eventually([&] { return secondLaunch.state() == QProcess::NotRunning; }));
    EXPECT_EQ(secondLaunch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(secondLaunch.exitCode(), 0);
    EXPECT_EQ(
        platformSecretStore()->exists(SupabaseAuthService::keychainService, SupabaseAuthService::sessionKey),
        SecretStatus::success);

    // The first run fails; Retry starts the next one.
    auto* models_ = qobject_cast<ModelSetupView*>(content.screenWidget());
    ASSERT_NE(models_, nullptr);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return models_->retryButton().isVisible(); }));
    kelvor::testing::saveScreenshot(kelvor.window(), QStringLiteral("account-e2e-model-setup-failed"));
    clickWithXdotool(models_->retryButton());
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return content.screen() == ContentView::Screen::legalConsent; }));
    EXPECT_EQ(setup.runs, 2);

    auto* gate = qobject_cast<LegalConsentGateView*>(content.screenWidget());
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return gate->isVisible(); }));
    clickWithXdotool(gate->documentRow(LegalDocument::privacyPolicy));
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return gate->reader() != nullptr && gate->reader()->isVisible(); }));
    EXPECT_EQ(gate->reader()->document(), LegalDocument::privacyPolicy);
    QPushButton* done = gate->reader()->doneButton();
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return gate->reader()->graphicsEffect() == nullptr; }));
    clickWithXdotool(*done);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return gate->reader() == nullptr; }));
    clickWithXdotool(gate->agreeBox(), QPoint(8, 8));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return gate->agreed(); }));
    kelvor::testing::saveScreenshot(kelvor.window(), QStringLiteral("account-e2e-consent-gate"));
    clickWithXdotool(gate->acceptButton());
    ASSERT_TRUE(kelvor::testing::eventually([&] { return content.screen() == ContentView::Screen::main; }));
    EXPECT_EQ(ShellPreferences().acceptedLegalVersion(), QStringLiteral("2026-07-18"));
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return service.requestsTo("/functions/v1/record-consent").size() == 1; }));
    const auto record = service.requestsTo("/functions/v1/record-consent").front();
    EXPECT_EQ(
        record.body,
        R"({"version":"2026-07-18","documents":["terms-of-service","privacy-policy","ai-disclaimer"]})");
    EXPECT_EQ(record.headers.at("Authorization"), "Bearer " + auth.currentSession()->accessToken);

    bool signedOut = false;
    auth.signOut([&] { signedOut = true; });
    ASSERT_TRUE(kelvor::testing::eventually([&] { return signedOut; }));
}

} // namespace
} // namespace kelvor::app
