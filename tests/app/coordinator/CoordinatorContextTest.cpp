#include "CoordinatorFixture.h"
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

} // namespace
} // namespace kelvor::testing
