#include "OnboardingFixture.h"
#include "design/PrimaryButton.h"
#include "design/Spinner.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/priming/AccessibilityPrimingView.h"
#include "onboarding/priming/PermissionPrimingView.h"
#include "onboarding/priming/PrimingRow.h"

#include <QPushButton>

namespace kelvor::testing {
namespace {

using app::AccessibilityPrimingView;
using app::PermissionPrimingView;
using app::PermissionStatus;
using Control = app::PrimingRow::Control;

TEST(AccessibilityPriming, AllowAsksOpensSettingsAndTurnsGrantedWithinASecondOfTheGrant) {
    OnboardingFixture f;
    int continues = 0;
    auto& view = f.show(new AccessibilityPrimingView(f.services(), [&] { ++continues; }));
    f.settle();
    EXPECT_EQ(view.row().control(), Control::allow);
    EXPECT_EQ(view.row().subtitle(), AccessibilityPrimingView::grantedSubtitle);
    f.screenshot(QStringLiteral("onboarding-accessibility-allow"));

    f.click(view.row().allowButton());
    EXPECT_TRUE(view.hasRequested());
    EXPECT_EQ(view.row().control(), Control::openSettings);
    EXPECT_EQ(view.row().subtitle(),
              QStringLiteral("Turn on accessibility in your desktop's settings, then return here."));
    // The request records the opt-in, asks the layer and, still untrusted, opens the settings.
    ASSERT_TRUE(eventually([&] { return !f.settingsOpened.empty(); }));
    EXPECT_EQ(f.settingsOpened, std::vector{app::DesktopSettingsPane::accessibility});
    EXPECT_EQ(f.preferences->boolValue(app::Preferences::accessibilityOptInKey), true);
    EXPECT_EQ(f.accessibility->promptCount(), 1);
    f.screenshot(QStringLiteral("onboarding-accessibility-open-settings"));

    f.click(view.row().openSettingsButton());
    EXPECT_EQ(f.settingsOpened.size(), 2U);

    // The user turns it on; the next one-second tick finds it.
    f.accessibility->setTrusted(true);
    f.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return view.row().control() == Control::granted; }));
    EXPECT_EQ(view.row().subtitle(), AccessibilityPrimingView::grantedSubtitle);
    f.screenshot(QStringLiteral("onboarding-accessibility-granted"));

    // Revoked again: back to Open Settings, since Allow was pressed.
    f.accessibility->setTrusted(false);
    f.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return view.row().control() == Control::openSettings; }));

    f.click(view.continueButton());
    EXPECT_EQ(continues, 1);
}

TEST(AccessibilityPriming, AllowWhenAlreadyTrustedOpensNoSettings) {
    OnboardingFixture f;
    f.accessibility->setTrusted(true);
    auto& view = f.show(new AccessibilityPrimingView(f.services(), [] {}));
    ASSERT_TRUE(eventually([&] { return view.row().control() == Control::granted; }));
    view.requestAccess();
    f.settle();
    EXPECT_TRUE(f.settingsOpened.empty());
    EXPECT_EQ(view.row().control(), Control::granted);
}

TEST(PermissionPriming, MicrophoneAllowShowsTheSpinnerThenGrantedOrOpenSettings) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        OnboardingFixture f;
        f.devices->setInputAvailability(AudioInputAvailability::serverUnreachable);
        if (refused) {
            f.devices->failMicrophoneStart(
                AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "no source"));
        }
        auto& view = f.show(new PermissionPrimingView(f.services(), [] {}));
        f.settle();
        EXPECT_EQ(view.micStatus(), PermissionStatus::unknown);
        EXPECT_EQ(view.microphoneRow().control(), Control::allow);

        f.click(view.microphoneRow().allowButton());
        if (!refused) {
            // The device is held open for its hold on the microphone's clock.
            f.microphoneClock->awaitWaiters(1);
            EXPECT_TRUE(view.isRequestingMic());
            EXPECT_TRUE(view.microphoneRow().spinner().isVisible());
            EXPECT_FALSE(view.microphoneRow().allowButton().isEnabled());
            f.screenshot(QStringLiteral("onboarding-permissions-microphone-requesting"));
            f.microphoneClock->advance(MicrophonePermission::holdLength);
        }
        ASSERT_TRUE(eventually([&] { return !view.isRequestingMic(); }));
        EXPECT_EQ(view.micStatus(), refused ? PermissionStatus::denied : PermissionStatus::granted);
        EXPECT_EQ(view.microphoneRow().control(), refused ? Control::openSettings : Control::granted);
        if (refused) {
            f.click(view.microphoneRow().openSettingsButton());
            EXPECT_EQ(f.settingsOpened, std::vector{app::DesktopSettingsPane::sound});
            f.screenshot(QStringLiteral("onboarding-permissions-microphone-refused"));
        }
    }
}

TEST(PermissionPriming, SystemAudioWithoutAPermissionServiceReturnsToAllow) {
    OnboardingFixture f(ProfileBackend::none, false);
    auto& view = f.show(new PermissionPrimingView(f.services(), [] {}));
    f.settle();
    EXPECT_EQ(view.micStatus(), PermissionStatus::granted); // the fake server has an input
    EXPECT_EQ(view.systemAudioStatus(), PermissionStatus::unknown);
    f.click(view.systemAudioRow().allowButton());
    ASSERT_TRUE(eventually([&] { return !view.isRequestingSystemAudio(); }));
    EXPECT_EQ(view.systemAudioStatus(), PermissionStatus::unknown);
    EXPECT_EQ(view.systemAudioRow().control(), Control::allow);
    EXPECT_TRUE(view.systemAudioRow().allowButton().isEnabled());
}

TEST(PermissionPriming, AGrantedSystemAudioAnswerWinsOverTheStatusReadAfterIt) {
    OnboardingFixture f;
    auto& view = f.show(new PermissionPrimingView(f.services(), [] {}));
    f.settle();
    f.click(view.systemAudioRow().allowButton());
    EXPECT_TRUE(view.systemAudioRow().spinner().isVisible());
    f.systemAudioService.answer(true); // the preflight still says not determined
    ASSERT_TRUE(eventually([&] { return !view.isRequestingSystemAudio(); }));
    EXPECT_EQ(view.systemAudioRow().control(), Control::granted);

    // A refusal reads the status again: denied shows Open Settings.
    OnboardingFixture g;
    auto& other = g.show(new PermissionPrimingView(g.services(), [] {}));
    g.settle();
    g.click(other.systemAudioRow().allowButton());
    g.systemAudioService.setPreflight(1);
    g.systemAudioService.answer(false);
    ASSERT_TRUE(eventually([&] { return !other.isRequestingSystemAudio(); }));
    EXPECT_EQ(other.systemAudioRow().control(), Control::openSettings);
}

} // namespace
} // namespace kelvor::testing
