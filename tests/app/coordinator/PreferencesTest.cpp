#include "platform/Preferences.h"

#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

TEST(PreferencesTest, AMissingKeyIsToldFromFalseAndValuesSurviveReopening) {
    TempDirectory folder;
    const auto file = folder.path() / "Kelvor" / "Kelvor.ini";
    {
        app::Preferences preferences(file);
        EXPECT_FALSE(preferences.boolValue("kelvor.contextCollectionEnabled").has_value());
        preferences.setBool("kelvor.contextCollectionEnabled", false);
        preferences.setString("kelvor.legal.acceptedVersion", "2026-07-18");
        EXPECT_EQ(preferences.boolValue("kelvor.contextCollectionEnabled"), false);
    }
    app::Preferences reopened(file);
    EXPECT_EQ(reopened.boolValue("kelvor.contextCollectionEnabled"), false);
    EXPECT_EQ(reopened.stringValue("kelvor.legal.acceptedVersion"), "2026-07-18");
    EXPECT_FALSE(reopened.boolValue("kelvor.legal.acceptedVersion").has_value());
    reopened.remove("kelvor.contextCollectionEnabled");
    EXPECT_FALSE(reopened.contains("kelvor.contextCollectionEnabled"));
}

TEST(PreferencesTest, TheStandardFileLivesUnderTheConfigHome) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(configHome, nullptr); // the test wrapper gives a private one
    EXPECT_EQ(app::Preferences::standardFile(), std::filesystem::path(configHome) / "Kelvor" / "Kelvor.ini");
}

TEST(NotificationCenterTest, ObserversSeeTheirNameWithItsUserInfo) {
    app::NotificationCenter center;
    QObject context;
    std::vector<QVariantMap> seen;
    center.observe(app::NotificationCenter::meetingSessionUpdated, &context,
                   [&](const QVariantMap& info) { seen.push_back(info); });
    center.post(app::NotificationCenter::openSettings);
    center.post(app::NotificationCenter::meetingSessionUpdated, {{"pipelineID", "p"}});
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].value("pipelineID").toString(), "p");
}

TEST(ApplicationStateTest, ReportsChangesBetweenActiveAndNot) {
    app::ApplicationState state(nullptr, false);
    std::vector<std::string> events;
    QObject::connect(&state, &app::ApplicationState::becameActive, [&] { events.push_back("active"); });
    QObject::connect(&state, &app::ApplicationState::resignedActive, [&] { events.push_back("inactive"); });
    state.report(Qt::ApplicationActive);
    state.report(Qt::ApplicationActive);
    state.report(Qt::ApplicationHidden);
    state.report(Qt::ApplicationInactive);
    EXPECT_EQ(events, (std::vector<std::string>{"active", "inactive"}));
    EXPECT_FALSE(state.isActive());
}

} // namespace
} // namespace kelvor::testing
