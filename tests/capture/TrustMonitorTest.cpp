#include "CaptureHarness.h"
#include "capture/recorder/AccessibilityCaptureError.h"
#include "capture/trust/AccessibilityTrust.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

class TrustMonitorTest : public ::testing::Test {
protected:
    testing::CaptureHarness h;
    std::vector<bool> changes;

    std::shared_ptr<AccessibilityTrustMonitor> makeMonitor() {
        auto monitor = AccessibilityTrustMonitor::create(h.api, h.timers);
        monitor->setOnChange([this](bool trusted) { changes.push_back(trusted); });
        return monitor;
    }
};

TEST_F(TrustMonitorTest, CreationReadsThePermissionWithoutACallback) {
    const auto monitor = makeMonitor();
    EXPECT_TRUE(monitor->isTrusted());
    EXPECT_FALSE(monitor->isWatchingActivation());
    EXPECT_TRUE(changes.empty());
}

TEST_F(TrustMonitorTest, ActivationRefreshesOnlyWhileStarted) {
    const auto monitor = makeMonitor();
    h.api->setTrusted(false);
    monitor->applicationDidBecomeActive();
    EXPECT_TRUE(changes.empty());
    monitor->start();
    monitor->start();
    EXPECT_EQ(changes, std::vector<bool>{false});
    monitor->applicationDidBecomeActive();
    EXPECT_EQ(changes, std::vector<bool>{false});
    h.api->setTrusted(true);
    monitor->applicationDidBecomeActive();
    EXPECT_EQ(changes, (std::vector<bool>{false, true}));
    monitor->stop();
    h.api->setTrusted(false);
    monitor->applicationDidBecomeActive();
    EXPECT_EQ(changes.size(), 2U);
}

TEST_F(TrustMonitorTest, GrantWatchEndsWhenTrustArrives) {
    h.api->setTrusted(false);
    const auto monitor = makeMonitor();
    monitor->startGrantWatch();
    h.advance(5);
    EXPECT_TRUE(changes.empty());
    h.api->setTrusted(true);
    h.advance(1);
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_FALSE(monitor->isGrantWatchRunning());
}

TEST_F(TrustMonitorTest, GrantWatchGivesUpAfterItsDeadlineAndASecondWatchExtendsIt) {
    h.api->setTrusted(false);
    const auto monitor = makeMonitor();
    monitor->startGrantWatch();
    h.advance(100);
    monitor->startGrantWatch();
    h.advance(179);
    EXPECT_TRUE(monitor->isGrantWatchRunning());
    EXPECT_EQ(h.timers->pendingCount(), 1U);
    h.advance(1);
    EXPECT_FALSE(monitor->isGrantWatchRunning());
    EXPECT_EQ(h.timers->pendingCount(), 0U);
    EXPECT_TRUE(changes.empty());
}

TEST_F(TrustMonitorTest, RequireTrust) {
    EXPECT_NO_THROW(AccessibilityTrust::requireTrust(*h.api, true));
    EXPECT_EQ(h.api->promptCount(), 0);
    h.api->setTrusted(false);
    EXPECT_THROW(AccessibilityTrust::requireTrust(*h.api, false), AccessibilityCaptureError);
    EXPECT_EQ(h.api->promptCount(), 0);
    EXPECT_THROW(AccessibilityTrust::requireTrust(*h.api, true), AccessibilityCaptureError);
    EXPECT_EQ(h.api->promptCount(), 1);
}

} // namespace
} // namespace kelvor
