#include "coordinator/CoordinatorFixture.h"
#include "settings/SettingsBackend.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class SettingsBridge : public CoordinatorFixture {
protected:
    // What loading and saving the exclusions fail with before the backend runs.
    std::vector<std::string> exclusionFailures(app::CoordinatorSettingsBackend& bridge) {
        auto loaded = await<TrackingExclusions>([&](auto reply) { bridge.loadExclusions(std::move(reply)); });
        auto saved = await([&](auto reply) { bridge.updateExclusions({{"x", "X"}}, {}, std::move(reply)); });
        if (loaded.ok() || saved.ok()) {
            ADD_FAILURE() << "the exclusions answered without a backend";
            return {};
        }
        return {messageOf(loaded.error()), messageOf(saved.error())};
    }
};

TEST_F(SettingsBridge, ExclusionsWaitForTheBackendThenSaveInOrder) {
    app::CoordinatorSettingsBackend bridge(make());
    EXPECT_FALSE(bridge.hasScreenCapture());
    // Before the backend runs there is no list to show, not an empty one.
    EXPECT_EQ(exclusionFailures(bridge),
              (std::vector<std::string>(2, "Kelvor backend is still starting up.")));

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

// After a failed start the exclusions say why instead of "still starting up".
TEST_F(SettingsBridge, AfterAFailedStartTheExclusionsSayWhy) {
    app::CoordinatorSettingsBackend bridge(make());
    coordinator->setStatus(
        KelvorBootstrap::Status::error("keychain key missing but DB file exists at /d.db"));
    EXPECT_EQ(exclusionFailures(bridge),
              (std::vector<std::string>(2, "keychain key missing but DB file exists at /d.db")));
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
