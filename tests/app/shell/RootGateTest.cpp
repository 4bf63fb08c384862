#include "ShellFakes.h"
#include "chat/store/ChatStore.h"
#include "coordinator/BackendCoordinator.h"
#include "design/ConfirmDialog.h"
#include "design/Menu.h"
#include "design/PrimaryButton.h"
#include "meetings/pane/MeetingNotesView.h"
#include "onboarding/OnboardingFlowView.h"
#include "platform/NotificationCenter.h"
#include "shell/ContentView.h"
#include "shell/gate/AuthLaunchView.h"
#include "shell/gate/LegalConsentGateView.h"
#include "shell/gate/ModelSetupView.h"
#include "shell/sidebar/SidebarPills.h"
#include "shell/sidebar/SidebarView.h"
#include "shell/window/MainSplitView.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Screen = ContentView::Screen;
using testing::FakeAccount;
using testing::FakeBackendServices;

struct Gate {
    FakeAccount auth;
    FakeBackendServices services;
    ChatStore chats;
    NotificationCenter notifications;
    BackendCoordinator coordinator{testing::quietCoordinator()};
    int startRequests = 0;
    std::unique_ptr<QWidget> window;
    ContentView* view = nullptr;

    // Preferences as stored before the view is created.
    explicit Gate(bool session = false, bool modelsPresent = true, bool onboarded = false,
                  std::optional<QString> acceptedVersion = std::nullopt) {
        testing::clearPreferences();
        ShellPreferences preferences;
        if (onboarded) {
            preferences.setHasCompletedOnboarding(true);
        }
        if (acceptedVersion) {
            preferences.setAcceptedLegalVersion(*acceptedVersion);
        }
        auth.session = session;
        services.modelsPresent = modelsPresent;
        coordinator.setOnRequestBackendStart([this] { ++startRequests; });
    }

    void show() {
        window = kelvor::testing::whitePage({1100, 720});
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ContentView({auth, coordinator, services, chats, notifications}, window.get());
        layout->addWidget(view);
        kelvor::testing::showActive(*window);
    }

    template <typename T> T& screen() {
        QCoreApplication::processEvents();
        auto* widget = qobject_cast<T*>(view->screenWidget());
        EXPECT_NE(widget, nullptr);
        return *widget;
    }

    void click(QAbstractButton& button) {
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
        QCoreApplication::processEvents();
    }

    void key(Qt::Key key) {
        QTest::keyClick(window->windowHandle(), key);
        QCoreApplication::processEvents();
    }

    void screenshot(const char* name) { kelvor::testing::saveScreenshot(*window, QLatin1String(name)); }
};

const QString current = QLatin1String(ShellPreferences::currentLegalVersion);

TEST(RootGate, ShowsTheFirstUnmetRuleOfItsFiveStates) {
    struct Case {
        const char* screenshot;
        bool session;
        bool models;
        bool onboarded;
        std::optional<QString> accepted;
        Screen expected;
    };
    const Case cases[] = {
        {"gate-sign-in", false, false, false, std::nullopt, Screen::signIn},
        {"gate-model-setup", true, false, true, current, Screen::modelSetup},
        {"gate-onboarding", true, true, false, current, Screen::onboarding},
        {"gate-legal-consent", true, true, true, std::nullopt, Screen::legalConsent},
        {"gate-legal-consent-older-version", true, true, true, QStringLiteral("2025-01-01"),
         Screen::legalConsent},
        {"gate-main", true, true, true, current, Screen::main},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        Gate gate(c.session, c.models, c.onboarded, c.accepted);
        gate.show();
        EXPECT_EQ(gate.view->screen(), c.expected);
        // A session asks for the backend at once, whichever screen shows.
        EXPECT_EQ(gate.startRequests, c.session ? 1 : 0);
        EXPECT_EQ(gate.chats.coordinator(), &gate.coordinator);
        gate.screenshot(c.screenshot);
    }
}

TEST(RootGate, WalksFromSignInThroughSetupOnboardingAndConsentToTheMainView) {
    Gate gate(false, false);
    gate.show();
    gate.click(gate.screen<AuthLaunchView>().signInButton());
    EXPECT_EQ(gate.startRequests, 1);

    ASSERT_EQ(gate.view->screen(), Screen::modelSetup);
    auto& setup = gate.screen<ModelSetupView>();
    EXPECT_EQ(gate.services.provisions, 1);
    gate.services.set(ModelSetupState::downloading(0.4, "Downloading Qwen text model…"));
    EXPECT_EQ(setup.statusLabel().text(), QStringLiteral("Downloading Qwen text model…"));
    EXPECT_EQ(setup.progressBar().value(), 400);
    gate.screenshot("gate-model-setup-downloading");
    gate.services.set(ModelSetupState::failed("<b>HTTP 503</b> from the model hub"));
    EXPECT_TRUE(setup.retryButton().isVisible());
    EXPECT_EQ(setup.failureLabel().textFormat(), Qt::PlainText);
    gate.screenshot("gate-model-setup-failed");
    gate.click(setup.retryButton());
    EXPECT_EQ(gate.services.provisions, 2);
    EXPECT_EQ(gate.view->screen(), Screen::modelSetup); // failed keeps the screen
    gate.services.set(ModelSetupState::ready());

    ASSERT_EQ(gate.view->screen(), Screen::onboarding);
    gate.screen<OnboardingFlowView>().finish();
    EXPECT_TRUE(ShellPreferences().hasCompletedOnboarding());

    ASSERT_EQ(gate.view->screen(), Screen::legalConsent);
    auto& consent = gate.screen<LegalConsentGateView>();
    gate.click(consent.acceptButton()); // not agreed yet: nothing happens
    EXPECT_EQ(gate.view->screen(), Screen::legalConsent);
    gate.click(consent.agreeBox());
    EXPECT_TRUE(consent.agreed());
    gate.screenshot("gate-legal-consent-agreed");
    gate.click(consent.acceptButton());
    EXPECT_EQ(ShellPreferences().acceptedLegalVersion(), QStringLiteral("2026-07-18"));
    EXPECT_EQ(gate.auth.consents, std::vector<QString>{QStringLiteral("2026-07-18")});

    ASSERT_EQ(gate.view->screen(), Screen::main);
    auto& main = gate.screen<MainSplitView>();
    EXPECT_EQ(main.sidebar().profilePill().text(), QStringLiteral("<b>Ada</b>")); // the account name as typed
    gate.click(main.sidebar().profilePill());
    ASSERT_NE(main.profileMenu(), nullptr);
    gate.screenshot("gate-main-account-menu");
    gate.click(main.profileMenu()->signOutRow());
    EXPECT_EQ(gate.auth.signOuts, 1);
    EXPECT_EQ(gate.view->screen(), Screen::signIn);

    // Signing in again goes straight back to the main view.
    gate.click(gate.screen<AuthLaunchView>().signInButton());
    EXPECT_EQ(gate.view->screen(), Screen::main);
    EXPECT_EQ(gate.startRequests, 2); // the delegate starts the backend once per process
}

TEST(RootGate, DecliningTheTermsSignsOutAndTheGateReturnsAfterSigningIn) {
    Gate gate(true, true, true);
    gate.show();
    gate.click(gate.screen<LegalConsentGateView>().declineButton());
    EXPECT_EQ(gate.auth.signOuts, 1);
    EXPECT_EQ(gate.view->screen(), Screen::signIn);
    gate.click(gate.screen<AuthLaunchView>().signInButton());
    EXPECT_EQ(gate.view->screen(), Screen::legalConsent);
    EXPECT_FALSE(gate.screen<LegalConsentGateView>().agreed());
}

TEST(RootGate, OpenSettingsClosesTheAccountMenuAndShowsTheOverlay) {
    Gate gate(true, true, true, current);
    gate.show();
    auto& main = gate.screen<MainSplitView>();
    gate.click(main.sidebar().profilePill());
    ASSERT_TRUE(gate.view->isProfileMenuOpen());
    gate.notifications.post(NotificationCenter::openSettings);
    QCoreApplication::processEvents();
    EXPECT_FALSE(gate.view->isProfileMenuOpen());
    EXPECT_FALSE(gate.view->isContextMenuOpen());
    EXPECT_TRUE(gate.view->isShowingSettings());
    EXPECT_EQ(main.profileMenu(), nullptr);
    ASSERT_NE(main.settingsOverlay(), nullptr);
    gate.screenshot("gate-main-settings");
}

TEST(RootGate, OpenMeetingNotesShowsTheMeetingsPaneAndReportsItsVisibility) {
    Gate gate(true, true, true, current);
    gate.show();
    EXPECT_EQ(gate.services.paneVisibility, std::vector<bool>{false});
    EXPECT_TRUE(gate.view->isShowingChat());
    gate.notifications.post(NotificationCenter::openMeetingNotes);
    EXPECT_FALSE(gate.view->isShowingChat());
    EXPECT_EQ(gate.view->selectedItem(), ContentView::SidebarItem::meetingNotes);
    EXPECT_TRUE(gate.view->showsMeetingNotesPane());
    EXPECT_EQ(gate.services.paneVisibility, (std::vector<bool>{false, true}));
    EXPECT_TRUE(gate.screen<MainSplitView>().meetingsPane().isVisible());
    EXPECT_TRUE(gate.screen<MainSplitView>().meetingsPane().isPaneVisible());
    gate.notifications.post(NotificationCenter::openMeetingNotes);
    EXPECT_EQ(gate.services.paneVisibility.size(), 2u);
}

TEST(RootGate, ModelSetupStatesOtherThanReadyKeepTheSetupScreen) {
    Gate gate(true, false, true, current);
    gate.show();
    for (const auto& state :
         {ModelSetupState::idle(), ModelSetupState::downloading(1.0, "x"), ModelSetupState::failed("y")}) {
        gate.services.set(state);
        EXPECT_EQ(gate.view->screen(), Screen::modelSetup);
    }
    gate.services.set(ModelSetupState::ready());
    EXPECT_EQ(gate.view->screen(), Screen::main);
}

} // namespace
} // namespace kelvor::app
