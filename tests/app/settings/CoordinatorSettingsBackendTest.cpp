#include "coordinator/CoordinatorFixture.h"
#include "settings/SettingsBackend.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class SettingsBridge : public CoordinatorFixture {};

TEST_F(SettingsBridge, ExclusionsWaitForTheBackendThenSaveInOrder) {
    app::CoordinatorSettingsBackend bridge(make());
    EXPECT_FALSE(bridge.hasScreenCapture());
    // Before the backend runs there is no list to show, not an empty one.
    auto early = await<TrackingExclusions>([&](auto reply) { bridge.loadExclusions(std::move(reply)); });
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(messageOf(early.error()), "Kelvor backend is still starting up.");
    auto refused = await([&](auto reply) { bridge.updateExclusions({{"x", "X"}}, {}, std::move(reply)); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(messageOf(refused.error()), "Kelvor backend is still starting up.");

    coordinator->attach(handle());
    settle();
    ASSERT_TRUE(bridge.hasScreenCapture());
    // Two saves asked back to back land in that order: the second one stands.
    std::vector<int> answered;
    bridge.updateExclusions({{" Org.Example.Editor ", ""}}, {{"https://www.example.com/x"}},
                            [&](app::Outcome<> outcome) { answered.push_back(outcome.ok() ? 1 : -1); });
    bridge.updateExclusions({}, {{"example.org"}},
                            [&](app::Outcome<> outcome) { answered.push_back(outcome.ok() ? 2 : -2); });
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 2; }));
    EXPECT_EQ(answered, (std::vector<int>{1, 2}));
    auto stored = await<TrackingExclusions>([&](auto reply) { bridge.loadExclusions(std::move(reply)); });
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored.value().apps.empty());
    ASSERT_EQ(stored.value().websites.size(), 1U);
    EXPECT_EQ(stored.value().websites.front().domain, "example.org");
}

TEST_F(SettingsBridge, TheSwitchIsPublishedStoredAndReported) {
    app::CoordinatorSettingsBackend bridge(make());
    int changes = 0;
    QObject::connect(&bridge, &app::SettingsBackend::contextCollectionChanged, [&] { ++changes; });
    bridge.setContextCollectionEnabled(false);
    EXPECT_FALSE(coordinator->contextCollectionEnabled());
    EXPECT_EQ(preferences->boolValue(app::Preferences::contextCollectionEnabledKey), false);
    EXPECT_EQ(bridge.contextCollectionStatus().which, app::ContextCollectionStatus::Case::paused);
    EXPECT_GE(changes, 1);
}

} // namespace
} // namespace kelvor::testing
