#include "CoordinatorFixture.h"

namespace kelvor::testing {
namespace {

const DetectedCall zoom{"us.zoom.Zoom", "Zoom"};
const DetectedCall teams{"com.microsoft.teams", "Microsoft Teams"};

class CoordinatorCallPromptTest : public CoordinatorFixture {};

TEST_F(CoordinatorCallPromptTest, ADismissedApplicationIsNotPromptedUntilTheCallEnds) {
    auto& c = attached();
    c.handleDetectedCall(zoom);
    EXPECT_EQ(c.pendingCallPrompt(), zoom);
    ASSERT_EQ(callPrompt->shown.size(), 1U);
    callPrompt->dismiss();
    EXPECT_EQ(c.dismissedCallBundleID(), zoom.bundleID);
    EXPECT_FALSE(c.pendingCallPrompt().has_value());
    c.handleDetectedCall(zoom);
    EXPECT_EQ(callPrompt->shown.size(), 1U);
    c.handleDetectedCall(teams);
    EXPECT_EQ(callPrompt->shown.size(), 2U);
    c.handleDetectedCall(std::nullopt);
    EXPECT_FALSE(c.dismissedCallBundleID().has_value());
    EXPECT_FALSE(c.pendingCallPrompt().has_value());
    c.handleDetectedCall(zoom);
    EXPECT_EQ(callPrompt->shown.size(), 3U);
    // A dismiss with nothing pending forgets the remembered application.
    c.dismissCallPrompt();
    c.dismissCallPrompt();
    EXPECT_FALSE(c.dismissedCallBundleID().has_value());
}

TEST_F(CoordinatorCallPromptTest, TheCallDetectorReportsToThePromptOnceAttached) {
    devices->setProcessesCapturingInput({100});
    auto& c = make();
    timers->runDue();
    settle();
    EXPECT_TRUE(callPrompt->shown.empty()); // not started before attach
    c.attach(handle());
    timers->runDue(); // the first poll
    ASSERT_TRUE(waitUntil([&] { return c.pendingCallPrompt().has_value(); }));
    EXPECT_EQ(c.pendingCallPrompt(), (DetectedCall{"us.zoom.xos", "Zoom"}));
    devices->setProcessesCapturingInput({});
    clock->advance(std::chrono::seconds(4));
    timers->runDue();
    ASSERT_TRUE(waitUntil([&] { return !c.pendingCallPrompt().has_value(); }));
    EXPECT_GE(callPrompt->fadeOuts, 1);
}

TEST_F(CoordinatorCallPromptTest, AcceptingOpensTheMeetingsPaneThenRecordsTheCall) {
    auto& c = attached();
    std::vector<std::string> order;
    QObject::connect(&notifications, &app::NotificationCenter::posted,
                     [&](const QString& name, const QVariantMap&) {
                         order.push_back(name.toStdString() +
                                         (c.meetingSessionID() ? " with session" : " without session"));
                     });
    c.handleDetectedCall(zoom);
    callPrompt->record();
    ASSERT_TRUE(waitUntil([&] { return c.meetingRecording() == app::MeetingRecordingState::recording; }));
    EXPECT_EQ(order, (std::vector<std::string>{"kelvorOpenMeetingNotes without session"}));
    EXPECT_FALSE(c.pendingCallPrompt().has_value());
    EXPECT_GE(callPrompt->fadeOuts, 1);
    EXPECT_EQ(repository->meetingPipeline(*c.activeMeetingPipelineID())->metadata.at("source_app"), "Zoom");
    // A call reported during a live meeting (also paused) is ignored and not remembered.
    ASSERT_TRUE(await<>([&](auto r) { c.pauseMeetingRecording(std::nullopt, r); }).ok());
    c.handleDetectedCall(teams);
    EXPECT_EQ(callPrompt->shown.size(), 1U);
    EXPECT_FALSE(c.dismissedCallBundleID().has_value());
    c.resetLiveMeetingState();
    settle();
}

TEST_F(CoordinatorCallPromptTest, TheWidgetFollowsTheLiveWorkspaceAndTheActiveApplication) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    EXPECT_TRUE(liveNotes->visible);
    applicationState.report(Qt::ApplicationActive);
    c.setMeetingNotesPaneVisible(true);
    c.setLiveWorkspaceVisible(true);
    EXPECT_FALSE(liveNotes->visible); // the workspace is on screen in the active app
    liveNotes->log.clear();
    applicationState.report(Qt::ApplicationInactive);
    EXPECT_TRUE(liveNotes->visible);
    liveNotes->expanded = true;
    applicationState.report(Qt::ApplicationActive);
    EXPECT_FALSE(liveNotes->visible);
    EXPECT_FALSE(liveNotes->expanded);
    EXPECT_EQ(liveNotes->log, (std::vector<std::string>{"show", "collapse", "orderOut"}));
    // Elsewhere again, then ending hides it at once though the session stays.
    c.setMeetingNotesPaneVisible(false);
    EXPECT_TRUE(liveNotes->visible);
    bool ended = false;
    c.endMeeting([&] { ended = true; });
    EXPECT_FALSE(liveNotes->visible);
    EXPECT_TRUE(c.meetingSessionID().has_value());
    ASSERT_TRUE(waitUntil([&] { return ended; }));
}

} // namespace
} // namespace kelvor::testing
