#include "CoordinatorFixture.h"
#include "capture/recorder/AccessibilityCaptureError.h"
#include "support/LogCapture.h"

namespace kelvor::testing {
namespace {

using Capture = AccessibilityCaptureState;
using Status = app::ContextCollectionStatus;

class CoordinatorContextTest : public CoordinatorFixture {
protected:
    // The interface's switch: assign, store, apply.
    void toggle(bool enabled) {
        coordinator->setContextCollectionEnabled(enabled);
        preferences->setBool(app::Preferences::contextCollectionEnabledKey, enabled);
        coordinator->applyContextCollectionPreference();
    }
    bool captureIs(Capture::Case which) {
        return waitUntil(
            [&] { return coordinator->captureState().which == which && capture->state().which == which; });
    }
};

TEST_F(CoordinatorContextTest, TheStoredPreferenceIsOnWhenAbsent) {
    EXPECT_TRUE(app::BackendCoordinator::storedContextCollectionEnabled(*preferences));
    preferences->setBool(app::Preferences::contextCollectionEnabledKey, false);
    EXPECT_FALSE(app::BackendCoordinator::storedContextCollectionEnabled(*preferences));
    auto& c = attached();
    EXPECT_FALSE(c.contextCollectionEnabled());
    EXPECT_EQ(c.contextCollectionStatus().which, Status::Case::paused);
    EXPECT_EQ(capture->state().which, Capture::Case::stopped);
}

TEST_F(CoordinatorContextTest, TogglingStartsAndStopsOnlyARunningSession) {
    auto& c = attached();
    ASSERT_TRUE(captureIs(Capture::Case::running));
    toggle(false);
    ASSERT_TRUE(captureIs(Capture::Case::stopped));
    EXPECT_EQ(c.contextCollectionStatus().which, Status::Case::paused);
    EXPECT_EQ(preferences->boolValue(app::Preferences::contextCollectionEnabledKey), false);
    toggle(true);
    ASSERT_TRUE(captureIs(Capture::Case::running));
    EXPECT_EQ(c.contextCollectionStatus().which, Status::Case::collecting);
}

TEST_F(CoordinatorContextTest, WithoutThePermissionStartIsOnlyLoggedAndAGrantStartsCapture) {
    accessibility->setTrusted(false);
    LogCapture logs;
    auto& c = attached();
    ASSERT_TRUE(captureIs(Capture::Case::permissionMissing));
    EXPECT_FALSE(c.accessibilityTrusted());
    EXPECT_EQ(c.contextCollectionStatus().which, Status::Case::needsAccessibility);
    // Turning it on again asks once more; the refusal is only logged.
    toggle(true);
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::count(logs.messages("context_collection", spdlog::level::info),
                                  "screen capture not started: accessibility permission missing") >= 2;
    }));
    // The refusal reaches the status after the log line, by the main thread's queue.
    EXPECT_TRUE(
        waitUntil([&] { return c.contextCollectionStatus().which == Status::Case::needsAccessibility; }));
    // Off while permissionMissing stops nothing.
    toggle(false);
    settle();
    EXPECT_EQ(capture->state().which, Capture::Case::permissionMissing);
    toggle(true);
    accessibility->setTrusted(true);
    c.handleAccessibilityTrustChange(true);
    ASSERT_TRUE(captureIs(Capture::Case::running));
    EXPECT_TRUE(c.accessibilityTrusted());
    // A revocation only updates the flag.
    c.handleAccessibilityTrustChange(false);
    EXPECT_FALSE(c.accessibilityTrusted());
    settle();
    EXPECT_EQ(capture->state().which, Capture::Case::running);
}

TEST_F(CoordinatorContextTest, RequestingThePermissionRecordsTheOptInAndWatches) {
    accessibility->setTrusted(false);
    auto& c = attached();
    EXPECT_FALSE(preferences->boolValue(app::Preferences::accessibilityOptInKey).has_value());
    c.requestAccessibilityPermission();
    settle();
    EXPECT_EQ(preferences->boolValue(app::Preferences::accessibilityOptInKey), true);
    // The watch re-checks every second: a grant is reported.
    accessibility->setTrusted(true);
    clock->advance(std::chrono::seconds(1));
    timers->runDue();
    ASSERT_TRUE(waitUntil([&] { return c.accessibilityTrusted(); }));
}

// Start-up as the application runs it: the bootstrap asks the session to start
// when the stored switch is on, then the coordinator attaches. The session
// must be asked once in all, whatever the permission, and never when the switch
// was off throughout.
struct StartUpCaptureCase {
    const char* name;
    bool onAtBootstrap; // the switch the bootstrap was started with
    bool onAtAttach;    // the switch when the coordinator attaches
    bool trusted;
    int expectedStarts;
    Capture::Case expectedState;
};

class CoordinatorStartUpCaptureTest : public CoordinatorFixture,
                                      public ::testing::WithParamInterface<StartUpCaptureCase> {};

TEST_P(CoordinatorStartUpCaptureTest, TheSessionIsAskedToStartOnce) {
    const StartUpCaptureCase& row = GetParam();
    accessibility->setTrusted(row.trusted);
    preferences->setBool(app::Preferences::contextCollectionEnabledKey, row.onAtAttach);
    LogCapture logs;
    if (row.onAtBootstrap) {
        // What the bootstrap does with the switch it was given.
        try {
            capture->start();
        } catch (const AccessibilityCaptureError&) {
        }
    }
    (void)attached();
    EXPECT_TRUE(waitUntil([&] {
        return coordinator->captureState().which == row.expectedState &&
               capture->state().which == row.expectedState;
    }));
    // Closing the coordinator lets every capture switch it queued finish.
    coordinator.reset();
    EXPECT_EQ(std::ranges::count(logs.messages("accessibility.capture", spdlog::level::info),
                                 "capture state: starting"),
              row.expectedStarts);
    EXPECT_EQ(capture->state().which, row.expectedState);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, CoordinatorStartUpCaptureTest,
    ::testing::Values(
        StartUpCaptureCase{"OnAndTrusted", true, true, true, 1, Capture::Case::running},
        StartUpCaptureCase{"OnWithoutPermission", true, true, false, 1, Capture::Case::permissionMissing},
        StartUpCaptureCase{"Off", false, false, true, 0, Capture::Case::stopped},
        StartUpCaptureCase{"OffWithoutPermission", false, false, false, 0, Capture::Case::stopped},
        StartUpCaptureCase{"SwitchedOnWhileStarting", false, true, true, 1, Capture::Case::running},
        StartUpCaptureCase{"SwitchedOffWhileStarting", true, false, true, 1, Capture::Case::stopped}),
    [](const ::testing::TestParamInfo<StartUpCaptureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kelvor::testing
