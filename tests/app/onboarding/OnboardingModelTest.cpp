#include "onboarding/OnboardingStep.h"
#include "onboarding/priming/DesktopSettings.h"
#include "onboarding/priming/PermissionStatus.h"
#include "onboarding/profile/StartingProfile.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Step = OnboardingStep;
namespace T = OnboardingTransitions;

TEST(OnboardingModel, EveryStepMovesWhereTheTransitionTableSays) {
    struct Case {
        Step step;
        std::optional<Step> back;
        std::optional<Step> advance;
        std::optional<Step> skip;
    };
    const Case cases[] = {
        {Step::welcome, std::nullopt, Step::tourChat, Step::accessibility},
        {Step::tourChat, Step::welcome, Step::tourMeetings, Step::accessibility},
        {Step::tourMeetings, Step::tourChat, Step::tourPages, Step::accessibility},
        {Step::tourPages, Step::tourMeetings, Step::tourContext, Step::accessibility},
        {Step::tourContext, Step::tourPages, Step::accessibility, Step::accessibility},
        {Step::accessibility, std::nullopt, Step::permissions, std::nullopt},
        {Step::permissions, std::nullopt, Step::startingContext, std::nullopt},
        {Step::startingContext, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(stepIndex(c.step));
        EXPECT_EQ(T::back(c.step), c.back);
        EXPECT_EQ(T::advance(c.step), c.advance);
        EXPECT_EQ(T::skip(c.step), c.skip);
    }
    // Skipping from the welcome screen lands on the sixth of the eight steps.
    EXPECT_EQ(stepIndex(*T::skip(Step::welcome)), 5U);
    EXPECT_EQ(allOnboardingSteps.size(), 8U);
}

TEST(OnboardingModel, PlatformAnswersMapToTheRowsStatuses) {
    EXPECT_EQ(permissionStatus(MicrophoneAuthorization::notDetermined), PermissionStatus::unknown);
    EXPECT_EQ(permissionStatus(MicrophoneAuthorization::restricted), PermissionStatus::denied);
    EXPECT_EQ(permissionStatus(MicrophoneAuthorization::denied), PermissionStatus::denied);
    EXPECT_EQ(permissionStatus(MicrophoneAuthorization::authorized), PermissionStatus::granted);
    EXPECT_EQ(permissionStatus(SystemAudioRecordingAuthorization::authorized), PermissionStatus::granted);
    EXPECT_EQ(permissionStatus(SystemAudioRecordingAuthorization::denied), PermissionStatus::denied);
    EXPECT_EQ(permissionStatus(SystemAudioRecordingAuthorization::notDetermined), PermissionStatus::unknown);
    EXPECT_EQ(permissionStatus(SystemAudioRecordingAuthorization::unavailable), PermissionStatus::unknown);
}

TEST(OnboardingModel, TheStartingProfileHasOneLinePerAnswerInOrder) {
    EXPECT_EQ(composeStartingProfile("  Ada \n", "", " ", ""), "Name: Ada");
    EXPECT_EQ(
        composeStartingProfile("Ada", "Designer", "Launch of v2", "Prefers mornings.\nWorks with Maya."),
        "Name: Ada\nRole: Designer\nCurrently working on: Launch of v2\nPrefers mornings.\nWorks with Maya.");
    EXPECT_EQ(composeStartingProfile(" ", "\t", "\n", ""), "");
    EXPECT_EQ(composeStartingProfile("", "", "", "  only a note  "), "only a note");
}

TEST(OnboardingModel, TheAdditionGoesOnALineAfterTheTrimmedStoredProfile) {
    // Nothing stored, the name typed with spaces around it.
    EXPECT_EQ(profileWithAddition("", composeStartingProfile("  Ada  ", "", "", "")), "Name: Ada");
    // A stored line followed by two blank lines, a role and a one-line note.
    EXPECT_EQ(
        profileWithAddition("Likes tea.\n\n\n", composeStartingProfile("", "Designer", "", "Call me Ada.")),
        "Likes tea.\nRole: Designer\nCall me Ada.");
    EXPECT_EQ(profileWithAddition("Likes tea.  \n ", ""), std::nullopt);
}

TEST(OnboardingModel, BlankAnswersAreNoInput) {
    EXPECT_FALSE((StartingAnswers{" ", "\n", "\t ", "  \n  "}.hasAnyInput()));
    EXPECT_TRUE((StartingAnswers{"", "", "", " x "}.hasAnyInput()));
}

TEST(OnboardingModel, SettingsOpenWithTheFirstInstalledProgram) {
    const auto installed = [](std::initializer_list<const char*> programs) {
        return [list = std::vector<QString>(programs.begin(), programs.end())](const QString& program) {
            return std::find(list.begin(), list.end(), program) != list.end();
        };
    };
    using Pane = DesktopSettingsPane;
    const DesktopSettingsCommand gnomeSound{QStringLiteral("gnome-control-center"),
                                            {QStringLiteral("sound")}};
    EXPECT_EQ(desktopSettingsCommand(Pane::sound, installed({"gnome-control-center", "pavucontrol"})),
              gnomeSound);
    EXPECT_EQ(desktopSettingsCommand(Pane::sound, installed({"pavucontrol"})),
              (DesktopSettingsCommand{QStringLiteral("pavucontrol"), {}}));
    EXPECT_EQ(desktopSettingsCommand(Pane::accessibility, installed({"gnome-control-center"})),
              (DesktopSettingsCommand{QStringLiteral("gnome-control-center"),
                                      {QStringLiteral("universal-access")}}));
    EXPECT_EQ(desktopSettingsCommand(Pane::accessibility, installed({"pavucontrol"})), std::nullopt);
    EXPECT_EQ(desktopSettingsCommand(Pane::sound, installed({})), std::nullopt);
}

} // namespace
} // namespace kelvor::app
