#include "meetings/pane/MeetingNotesView.h"

#include "../coordinator/CoordinatorFixture.h"
#include "design/Motion.h"
#include "meetings/list/MeetingListView.h"
#include "meetings/list/RecordMeetingButton.h"
#include "meetings/list/SelectableMeetingRow.h"
#include "meetings/workspace/EditableMeetingTitle.h"
#include "meetings/workspace/MeetingWorkspaceView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"
#include "support/XdotoolDesk.h"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QProcess>
#include <QPropertyAnimation>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::MeetingRecordingState;
using app::MeetingWorkspaceTab;

struct PaneViewFixture : CoordinatorFixture {
    XdotoolDesk desk;
    std::unique_ptr<QWidget> window = whitePage({1000, 780});
    app::MeetingNotesView* pane = nullptr;

    app::BackendCoordinator& open() {
        auto& c = attached();
        storeMeeting();
        pane = new app::MeetingNotesView(c, notifications, window.get());
        pane->setGeometry(window->rect());
        pane->setPaneVisible(true);
        window->move(0, 0); // wholly on screen, whatever places windows
        showActive(*window);
        return c;
    }
};

TEST_F(PaneViewFixture, AStoredMeetingOpensSavesOnTabSwitchAndCloses) {
    open();
    EXPECT_SOON(pane->model().store().hasLoaded() && pane->list().row("s-design") != nullptr);
    saveScreenshot(*window, QStringLiteral("meetings-pane-list"));

    desk.click(*pane->list().row("s-design"));
    EXPECT_SOON(pane->shownContent() == &pane->storedWorkspace());
    app::MeetingWorkspaceView& workspace = pane->storedWorkspace();
    EXPECT_EQ(workspace.titleField().text(), QStringLiteral("Design review"));
    EXPECT_EQ(workspace.tab(), MeetingWorkspaceTab::notes);

    desk.click(workspace.tabButton(MeetingWorkspaceTab::summary));
    EXPECT_SOON(workspace.tab() == MeetingWorkspaceTab::summary);
    app::EditableStructuredFields& fields = workspace.editableSummary().fields();
    EXPECT_SOON(!pane->isSwitching()); // the picture shows the view, not a fade
    saveScreenshot(*window, QStringLiteral("meetings-pane-stored-summary-tab"));
    desk.click(*fields.addButton(1));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return pane->model().storedDecisions().size() == 2u; }));
    ASSERT_NE(fields.row(1, 1), nullptr);
    fields.ensureWidgetVisible(fields.row(1, 1));
    QCoreApplication::processEvents();
    desk.click(*fields.row(1, 1)->findChild<QLineEdit*>());
    desk.type(QStringLiteral("Hire a designer"));
    EXPECT_SOON(pane->model().storedDecisions().size() == 2u &&
                pane->model().storedDecisions()[1].text == "Hire a designer");
    saveScreenshot(*window, QStringLiteral("meetings-pane-stored-summary"));

    // Switching tabs saves: the note's decisions now hold the new one.
    desk.click(workspace.tabButton(MeetingWorkspaceTab::notes));
    EXPECT_SOON(repository->listMeetingNotes(1).at(0).structured.dump().find("Hire a designer") !=
                std::string::npos);

    desk.click(workspace.backButton());
    EXPECT_SOON(pane->shownContent() == &pane->list());
}

// The still pictures a switch lays over the pane while it fades.
std::vector<QWidget*> switchPictures(const app::MeetingNotesView& pane) {
    std::vector<QWidget*> pictures;
    for (QWidget* child : pane.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != &pane.list() && child != &pane.liveWorkspace() && child != &pane.storedWorkspace()) {
            pictures.push_back(child);
        }
    }
    return pictures;
}

qreal pictureOpacity(const QWidget& picture) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(picture.graphicsEffect());
    return effect == nullptr ? 1.0 : effect->opacity();
}

// A click that the window routes to whatever takes input at that place, as the display's would.
void clickThroughWindow(QWidget& window, const QWidget& target) {
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      target.mapTo(&window, target.rect().center()));
}

// Once settled, the pane shows `content` alone and as it paints itself: nothing faded over it.
void expectSettledOn(app::MeetingNotesView& pane, QWidget& content) {
    EXPECT_SOON(!pane.isSwitching());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(pane.shownContent(), &content);
    EXPECT_TRUE(content.isVisible());
    EXPECT_EQ(content.graphicsEffect(), nullptr);
    EXPECT_TRUE(switchPictures(pane).empty());
    // Pixels, whatever image format each grab comes in.
    const QImage shown = pane.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage alone = content.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), alone.size());
    QRect differing;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) != alone.pixel(x, y)) {
                differing |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_TRUE(differing.isEmpty()) << "the pane shows more than its content, in " << differing.x() << ","
                                     << differing.y() << " " << differing.width() << "x"
                                     << differing.height();
}

TEST_F(PaneViewFixture, SwitchesCrossFadeAndASecondSwitchMidFadeEndsOnTheNewView) {
    open();
    EXPECT_SOON(pane->model().store().hasLoaded() && pane->list().row("s-design") != nullptr);
    app::MeetingWorkspaceView& workspace = pane->storedWorkspace();

    // Opening a meeting fades the list away over the workspace, which takes clicks at once.
    desk.click(*pane->list().row("s-design"));
    EXPECT_SOON(pane->shownContent() == &workspace);
    expectSettledOn(*pane, workspace);

    // Back to the list; halfway through, the meeting is opened again from the list under the fade.
    clickThroughWindow(*window, workspace.backButton());
    ASSERT_EQ(pane->shownContent(), &pane->list());
    ASSERT_EQ(switchPictures(*pane).size(), 1u);
    EXPECT_EQ(pane->model().lastTransitionMs(), app::MeetingPaneModel::switchAnimationMs);
    // Held halfway, whatever the machine's load.
    QWidget* leaving = switchPictures(*pane).front();
    auto* fade = leaving->findChild<QPropertyAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), app::MeetingPaneModel::switchAnimationMs);
    EXPECT_EQ(fade->easingCurve(), app::kelvorEaseInOut());
    fade->pause();
    fade->setCurrentTime(fade->duration() / 2);
    EXPECT_GT(pictureOpacity(*leaving), 0.3);
    EXPECT_LT(pictureOpacity(*leaving), 0.7);
    saveScreenshot(*window, QStringLiteral("meetings-pane-switch-mid-fade"));
    clickThroughWindow(*window, *pane->list().row("s-design"));
    ASSERT_EQ(pane->shownContent(), &workspace);
    EXPECT_EQ(switchPictures(*pane).size(), 2u) << "the list, seen half-faded, fades on under the workspace";
    fade->resume();
    expectSettledOn(*pane, workspace);
    saveScreenshot(*window, QStringLiteral("meetings-pane-switch-settled"));

    // Two switches in one turn: the list between them is never on screen, and nothing stays over the end.
    pane->model().closeStoredMeeting();
    pane->model().openGroup(*pane->model().store().groups().begin());
    EXPECT_EQ(switchPictures(*pane).size(), 1u);
    expectSettledOn(*pane, workspace);

    // A pane that changes size mid-fade lays its content out anew: the picture of the old layout goes at
    // once.
    clickThroughWindow(*window, workspace.backButton());
    ASSERT_EQ(switchPictures(*pane).size(), 1u);
    auto* held = switchPictures(*pane).front()->findChild<QPropertyAnimation*>();
    ASSERT_NE(held, nullptr);
    held->pause();
    pane->resize(pane->width() - 120, pane->height());
    expectSettledOn(*pane, pane->list());
}

TEST_F(PaneViewFixture, RecordingFromTheListFollowsTheSessionThroughPauseAndEnd) {
    wallClock->set(std::chrono::system_clock::now()); // the running clocks count from now
    auto& c = open();
    EXPECT_SOON(pane->model().store().hasLoaded());
    desk.click(*pane->list().recordButton());
    EXPECT_SOON(pane->shownContent() == &pane->liveWorkspace());
    EXPECT_SOON(c.meetingRecording() == MeetingRecordingState::recording);
    EXPECT_TRUE(c.isLiveWorkspaceVisible());
    app::MeetingWorkspaceView& workspace = pane->liveWorkspace();
    EXPECT_SOON(workspace.control(QStringLiteral("Pause")) != nullptr);
    EXPECT_SOON(!pane->isSwitching()); // the picture shows the view, not a fade
    saveScreenshot(*window, QStringLiteral("meetings-pane-live-recording"));

    desk.click(*workspace.control(QStringLiteral("Pause")));
    EXPECT_SOON(c.meetingRecording() == MeetingRecordingState::paused);
    EXPECT_SOON(workspace.statusText() == QStringLiteral("Paused · resume to keep recording"));
    saveScreenshot(*window, QStringLiteral("meetings-pane-live-paused"));

    // Back to the list: the recording goes on, the widget may show.
    desk.click(workspace.backButton());
    EXPECT_SOON(pane->shownContent() == &pane->list());
    EXPECT_FALSE(c.isLiveWorkspaceVisible());
    EXPECT_TRUE(c.meetingSessionID().has_value());
    EXPECT_SOON(!pane->isSwitching()); // the picture shows the view, not a fade
    saveScreenshot(*window, QStringLiteral("meetings-pane-list-live"));

    pane->model().showLiveWorkspace();
    EXPECT_SOON(pane->shownContent() == &pane->liveWorkspace());
    desk.click(*workspace.control(QStringLiteral("End meeting")));
    EXPECT_SOON(c.meetingFinalizing());
    EXPECT_SOON(workspace.statusText() == QStringLiteral("Wrapping up — finalizing your notes…"));
    EXPECT_TRUE(workspace.controlTitles().isEmpty());
    saveScreenshot(*window, QStringLiteral("meetings-pane-live-finalizing"));
    EXPECT_EQ(pane->shownContent(), &pane->liveWorkspace()) << "finalising keeps the workspace";
    c.resetLiveMeetingState();
    settle();
}

TEST_F(PaneViewFixture, ARecordingWhoseLanesAreAllLostStopsAndShowsWhyOnTheLiveMeeting) {
    wallClock->set(std::chrono::system_clock::now()); // the running clocks count from now
    auto& c = open();
    EXPECT_SOON(pane->model().store().hasLoaded());
    desk.click(*pane->list().recordButton());
    EXPECT_SOON(c.meetingRecording() == MeetingRecordingState::recording);
    app::MeetingWorkspaceView& workspace = pane->liveWorkspace();
    EXPECT_SOON(pane->shownContent() == &workspace && workspace.control(QStringLiteral("Pause")) != nullptr);

    // The sound server goes for good: first the system audio, then the microphone.
    const AudioDeviceError serverGone(AudioDeviceError::Case::failed, 6, "server gone");
    ASSERT_TRUE(devices->endSystemAudio(serverGone));
    EXPECT_SOON(workspace.errorText() == QStringLiteral("system audio capture failed (status 6)"));
    EXPECT_EQ(c.meetingRecording(), MeetingRecordingState::recording); // the microphone records on
    ASSERT_TRUE(devices->endMicrophone(serverGone));
    EXPECT_SOON(c.meetingRecording() == MeetingRecordingState::paused);
    EXPECT_SOON(workspace.statusText() == QStringLiteral("Paused · resume to keep recording"));
    EXPECT_EQ(workspace.errorText(), QStringLiteral("system audio capture failed (status 6)\n"
                                                    "microphone capture failed (status 6)"));
    EXPECT_EQ(workspace.controlTitles(),
              (QStringList{QStringLiteral("Resume"), QStringLiteral("End meeting")}));
    EXPECT_FALSE(workspace.showsWaveBars());
    EXPECT_SOON(!pane->isSwitching()); // the picture shows the view, not a fade
    saveScreenshot(*window, QStringLiteral("meetings-pane-live-lanes-lost"));
    c.resetLiveMeetingState();
    settle();
}

} // namespace
} // namespace kelvor::testing
