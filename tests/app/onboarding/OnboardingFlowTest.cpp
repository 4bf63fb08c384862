#include "OnboardingFixture.h"
#include "design/PrimaryButton.h"
#include "onboarding/OnboardingFlowView.h"
#include "onboarding/StepIndicator.h"
#include "onboarding/priming/AccessibilityPrimingView.h"
#include "onboarding/priming/PermissionPrimingView.h"
#include "onboarding/priming/PrimingRow.h"
#include "onboarding/profile/StartingContextView.h"
#include "onboarding/tour/FeatureTourScreen.h"
#include "onboarding/tour/MockupWindow.h"

#include <QLineEdit>
#include <QPushButton>

namespace kelvor::testing {
namespace {

using app::OnboardingFlowView;
using Step = app::OnboardingStep;
using Control = app::PrimingRow::Control;

struct Flow : OnboardingFixture {
    OnboardingFlowView* flow = nullptr;
    int finished = 0;
    std::optional<bool> flagSeenWhenFinished;

    explicit Flow(ProfileBackend backend = ProfileBackend::none) : OnboardingFixture(backend) {
        flow = &show(new OnboardingFlowView(services(),
                                            [this] {
                                                ++finished;
                                                flagSeenWhenFinished = preferences->boolValue(
                                                    app::Preferences::onboardingCompletedKey);
                                            }),
                     {1100, 780});
    }

    template <typename T> T& content() {
        auto* widget = qobject_cast<T*>(flow->content());
        EXPECT_NE(widget, nullptr);
        return *widget;
    }

    // Waits for the move to settle, then photographs it when named.
    void arrive(Step expected, const QString& name = {}) {
        ASSERT_EQ(flow->step(), expected);
        ASSERT_TRUE(eventually([&] { return !flow->isTransitioning(); }));
        QCoreApplication::processEvents();
        if (!name.isEmpty()) {
            screenshot(QStringLiteral("onboarding-flow-") + name);
        }
    }

    // Which capsule is the wide one, and that exactly one is.
    int wideCapsule() const {
        int wide = -1;
        for (int i = 0; i < flow->indicator().count(); ++i) {
            if (flow->indicator().markWidth(i) > app::StepIndicator::markSize) {
                EXPECT_EQ(wide, -1);
                wide = i;
            }
        }
        return wide;
    }
};

TEST(OnboardingFlow, ANewUserWalksTheTourThePermissionsAndTheProfile) {
    Flow f(ProfileBackend::started);
    f.repository->setUserProfile("Likes tea.");
    f.arrive(Step::welcome, QStringLiteral("1-welcome"));
    EXPECT_EQ(f.flow->indicator().count(), 8);
    EXPECT_EQ(f.wideCapsule(), 0);

    f.click(*f.flow->takeTourButton());
    const char* const tourNames[] = {"2-tour-chat", "3-tour-meetings", "4-tour-pages", "5-tour-context"};
    const Step tourSteps[] = {Step::tourChat, Step::tourMeetings, Step::tourPages, Step::tourContext};
    for (int i = 0; i < 4; ++i) {
        f.arrive(tourSteps[i], QLatin1String(tourNames[i]));
        EXPECT_EQ(f.wideCapsule(), i + 1);
        auto& screen = f.content<app::FeatureTourScreen>();
        // Anywhere on the screen but its two buttons advances, the mock window included.
        f.click(screen.mockupWindow());
    }

    f.arrive(Step::accessibility, QStringLiteral("6-accessibility"));
    auto& accessibility = f.content<app::AccessibilityPrimingView>();
    f.settle();
    f.click(accessibility.row().allowButton());
    ASSERT_TRUE(eventually([&] { return !f.settingsOpened.empty(); }));
    EXPECT_EQ(accessibility.row().control(), Control::openSettings);
    f.screenshot(QStringLiteral("onboarding-flow-6-accessibility-requested"));
    f.accessibility->setTrusted(true);
    f.advance(std::chrono::seconds(1));
    ASSERT_TRUE(eventually([&] { return accessibility.row().control() == Control::granted; }));
    f.screenshot(QStringLiteral("onboarding-flow-6-accessibility-granted"));
    f.click(accessibility.continueButton());

    f.arrive(Step::permissions, QStringLiteral("7-permissions"));
    auto& permissions = f.content<app::PermissionPrimingView>();
    f.settle();
    EXPECT_EQ(permissions.microphoneRow().control(), Control::granted); // the fake server has an input
    f.devices->setInputAvailability(AudioInputAvailability::noInputDevice);
    permissions.refreshStatuses();
    f.settle();
    EXPECT_EQ(permissions.microphoneRow().control(), Control::openSettings);
    f.devices->setInputAvailability(AudioInputAvailability::serverUnreachable);
    permissions.refreshStatuses();
    f.settle();
    ASSERT_EQ(permissions.microphoneRow().control(), Control::allow);
    f.screenshot(QStringLiteral("onboarding-flow-7-permissions-allow"));
    f.devices->setInputAvailability(AudioInputAvailability::available); // the sound server is back
    f.click(permissions.microphoneRow().allowButton());
    f.microphoneClock->awaitWaiters(1);
    f.microphoneClock->advance(MicrophonePermission::holdLength);
    ASSERT_TRUE(eventually([&] { return permissions.microphoneRow().control() == Control::granted; }));
    f.click(permissions.systemAudioRow().allowButton());
    f.systemAudioService.answer(true);
    ASSERT_TRUE(eventually([&] { return permissions.systemAudioRow().control() == Control::granted; }));
    EXPECT_EQ(permissions.microphoneRow().control(), Control::granted); // the statuses read again agree
    f.screenshot(QStringLiteral("onboarding-flow-7-permissions-granted"));
    f.click(permissions.continueButton());

    f.arrive(Step::startingContext, QStringLiteral("8-starting-context"));
    auto& profile = f.content<app::StartingContextView>();
    profile.nameField().setFocus();
    QTest::keyClicks(&profile.nameField(), QStringLiteral("Ada"));
    EXPECT_EQ(profile.saveTitle(), QStringLiteral("Save & finish"));
    f.screenshot(QStringLiteral("onboarding-flow-8-starting-context-typed"));
    f.click(profile.saveButton());
    ASSERT_TRUE(eventually([&] { return f.finished == 1; }));
    EXPECT_EQ(f.flagSeenWhenFinished, true);
    EXPECT_EQ(f.preferences->boolValue(app::Preferences::onboardingCompletedKey), true);
    EXPECT_EQ(f.storedProfile(), "Likes tea.\nName: Ada");
}

TEST(OnboardingFlow, SkipGoesToAccessibilityAndBackComesInFromTheTrailingEdge) {
    Flow f;
    f.click(*f.flow->skipButton());
    f.arrive(Step::accessibility, QStringLiteral("skip-to-accessibility"));
    EXPECT_EQ(f.wideCapsule(), 5);

    Flow g;
    g.click(*g.flow->takeTourButton());
    g.arrive(Step::tourChat);
    g.click(g.content<app::FeatureTourScreen>().backButton());
    EXPECT_EQ(g.flow->step(), Step::welcome);
    // The welcome screen comes back from the trailing edge, as a move forward does.
    EXPECT_GT(g.flow->content()->x(), 0);
    g.arrive(Step::welcome, QStringLiteral("back-to-welcome"));
    EXPECT_EQ(g.flow->content()->x(), 0);
    g.click(*g.flow->takeTourButton());
    g.arrive(Step::tourChat);
    g.click(g.content<app::FeatureTourScreen>().skipButton());
    g.arrive(Step::accessibility);
}

TEST(OnboardingFlow, FinishingAgainWritesTheFlagAndCallsBackAgain) {
    Flow f;
    f.flow->finish();
    f.preferences->setBool(app::Preferences::onboardingCompletedKey, false);
    f.flow->finish();
    EXPECT_EQ(f.finished, 2);
    EXPECT_EQ(f.flagSeenWhenFinished, true);
}

} // namespace
} // namespace kelvor::testing
