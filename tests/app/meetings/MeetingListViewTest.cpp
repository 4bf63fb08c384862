#include "meetings/list/MeetingListView.h"

#include "MeetingFakes.h"
#include "MeetingSamples.h"
#include "design/ConfirmDialog.h"
#include "meetings/components/PillButton.h"
#include "meetings/list/MeetingCard.h"
#include "meetings/list/OngoingMeetingCard.h"
#include "meetings/list/ProcessingMeetingCard.h"
#include "meetings/list/RecordMeetingButton.h"
#include "meetings/list/SelectableMeetingRow.h"
#include "meetings/model/MeetingsStore.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"
#include "support/XdotoolDesk.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::MeetingGroup;
using app::MeetingListView;
using app::MeetingRecordingState;

const app::MeetingDate kListNow = at("2026-01-05T17:00:00Z"); // noon in New York

// The pointer and keyboard of the X display: xdotool when it is installed
// (real events through the server), else Qt's test events.
std::vector<MeetingNote> storedMeetings() {
    nlohmann::json structured = {{"decisions", {"Ship the beta"}},
                                 {"action_items", {"Send deck", "Book room"}}};
    MeetingNote weekly = storedNote("f1", "2026-01-05T14:00:00Z", "2026-01-05T14:45:00Z", {}, structured);
    weekly.title = "Weekly product sync";
    weekly.sourceApp = "Zoom";
    MeetingNote design = storedNote("f2", "2026-01-05T15:30:00Z", "2026-01-05T16:00:00Z");
    design.title = "Design review: onboarding flow";
    MeetingNote interview = storedNote("f3", "2026-01-04T20:00:00Z", "2026-01-04T20:50:00Z");
    interview.title = "Candidate interview: senior platform engineer, second round with the infrastructure "
                      "team and the hiring manager";
    interview.sourceApp = "Google Meet";
    MeetingNote live =
        storedNote("live-0", "2026-01-05T16:30:00Z", "2026-01-05T16:40:00Z", {{"session_id", "live"}});
    return {live, design, weekly, interview};
}

std::vector<MeetingPipeline> storedPipelines() {
    MeetingPipeline live = storedPipeline("live-1", "recording", "2026-01-05T16:45:00Z",
                                          {{"session_id", "live"}, {"segment_index", 1}});
    MeetingPipeline processing = storedPipeline("proc", "summarizing", "2026-01-05T16:00:00Z");
    processing.title = "Customer call with Acme";
    processing.rollingSummary = "Acme wants the export feature before renewal; pricing stays as quoted.";
    return {live, processing};
}

// A list over a store filled through a fake coordinator, in a window.
struct ListFixture : ::testing::Test {
    std::shared_ptr<FakeMeetingSource> source = std::make_shared<FakeMeetingSource>();
    app::MeetingsStore store;
    std::unique_ptr<QWidget> window = whitePage({900, 820});
    int deletes = 0;
    bool dialogShownAtDelete = false;
    int toggles = 0;
    std::vector<std::string> opened;
    std::set<std::string> reported;
    MeetingListView* list = nullptr;
    // The clock on the live card runs on the wall clock.
    const app::MeetingDate liveStart = std::chrono::system_clock::now() - std::chrono::seconds(754);

    ListFixture() {
        store.setClock([] { return kListNow; });
        store.setCoordinator(source);
        list = new MeetingListView(
            MeetingListView::Actions{
                .onToggleRecording = [this] { ++toggles; },
                .onOpen = [this](const MeetingGroup& g) { opened.push_back(g.id); },
                .onDeleteSelected =
                    [this] {
                        ++deletes;
                        dialogShownAtDelete = list->confirmDialog() != nullptr;
                    },
                .onSelectionChanged = [this](const std::set<std::string>& ids) { reported = ids; },
            },
            window.get());
        list->setClock([] { return kListNow; });
        auto* fill = new QVBoxLayout(window.get());
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(list);
        QObject::connect(&store, &app::MeetingsStore::groupsChanged, list, [this] { showStore(); });
    }

    void showStore() {
        list->setContent({.groups = store.groups(),
                          .hasLoaded = store.hasLoaded(),
                          .hasLiveSession = true,
                          .recordingError = std::nullopt,
                          .liveStartedAt = liveStart});
    }

    void load(MeetingRecordingState recording = MeetingRecordingState::recording,
              std::vector<MeetingPipeline> morePipelines = {}) {
        app::MeetingLiveSnapshot live;
        live.meetingSessionID = "live";
        live.meetingRecording = recording;
        live.meetingTitle = "Planning with Dana";
        live.activeMeetingPipelineID = "live-1";
        live.liveSummary = "Dana walked through the Q3 roadmap.";
        source->live = live;
        store.reloadMeetings();
        source->answerNotes(storedMeetings());
        std::vector<MeetingPipeline> pipelines = storedPipelines();
        pipelines.insert(pipelines.end(), morePipelines.begin(), morePipelines.end());
        source->answerPipelines(pipelines);
    }
};

TEST_F(ListFixture, SelectingAndDeletingLikeAUser) {
    load();
    showActive(*window);
    ASSERT_NE(list->activeCard("live"), nullptr);
    ASSERT_NE(list->activeCard("proc"), nullptr);
    EXPECT_EQ(list->dayHeadings(), (QStringList{QStringLiteral("Today"), QStringLiteral("Yesterday")}));
    EXPECT_EQ(list->recordButton(), nullptr) << "no record button while a session is live";
    saveScreenshot(*window, QStringLiteral("meetings-list"));

    XdotoolDesk desk;
    app::SelectableMeetingRow& row = *list->row("f2");
    EXPECT_FALSE(row.isCheckboxShown());
    const QPoint checkbox = row.checkbox().geometry().center();
    // Where the hidden checkbox sits, a click selects nothing.
    QTest::mouseClick(&row, Qt::LeftButton, {}, checkbox);
    EXPECT_TRUE(list->selectedSessionIDs().empty());

    desk.moveTo(row, row.card().geometry().center());
    EXPECT_SOON(row.isCheckboxShown());
    const QPoint cardBefore = row.card().pos();
    desk.click(row, checkbox);
    EXPECT_SOON(list->selectedSessionIDs().size() == 1);
    EXPECT_EQ(reported, (std::set<std::string>{"f2"}));
    EXPECT_EQ(row.card().pos(), cardBefore) << "the card never moves for its checkbox";
    EXPECT_TRUE(opened.empty());

    ASSERT_NE(list->clearButton(), nullptr);
    ASSERT_NE(list->deleteButton(), nullptr);
    EXPECT_EQ(list->clearButton()->title(), QStringLiteral("Clear"));
    EXPECT_EQ(list->deleteButton()->title(), QStringLiteral("Delete (1)"));
    EXPECT_TRUE(list->row("f1")->isCheckboxShown()) << "selecting shows every row's checkbox";
    EXPECT_TRUE(list->row("f2")->card().isSelected());
    saveScreenshot(*window, QStringLiteral("meetings-list-selection"));

    app::PillButton& remove = *list->deleteButton();
    desk.click(remove, remove.rect().center());
    EXPECT_SOON(list->confirmDialog() != nullptr && list->confirmDialog()->graphicsEffect() == nullptr);
    ASSERT_NE(list->confirmDialog(), nullptr);
    EXPECT_EQ(list->confirmDialog()->title(), QStringLiteral("Delete 1 meeting?"));
    EXPECT_EQ(
        list->confirmDialog()->message(),
        QStringLiteral("This permanently deletes the notes, summary, and transcript. This can't be undone."));
    EXPECT_EQ(list->confirmDialog()->geometry(), list->rect()) << "the dialog covers the whole list";
    saveScreenshot(*window, QStringLiteral("meetings-list-delete-dialog"));

    desk.key("Escape");
    EXPECT_SOON(list->confirmDialog() == nullptr);
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(list->selectedSessionIDs(), (std::set<std::string>{"f2"})) << "cancelling keeps the selection";

    desk.click(remove, remove.rect().center());
    EXPECT_SOON(list->confirmDialog() != nullptr && list->confirmDialog()->graphicsEffect() == nullptr);
    ASSERT_NE(list->confirmDialog(), nullptr);
    QAbstractButton& confirm = list->confirmDialog()->confirmButton();
    desk.click(confirm, confirm.rect().center());
    EXPECT_SOON(deletes == 1);
    EXPECT_EQ(list->confirmDialog(), nullptr) << "the dialog is gone before the deletion runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(list->selectedSessionIDs(), (std::set<std::string>{"f2"}))
        << "the list leaves the selection to its holder";
    EXPECT_FALSE(dialogShownAtDelete) << "confirming hides the dialog before the deletion runs";

    // Unchecking the last checked row leaves selection mode.
    desk.click(row, checkbox);
    EXPECT_SOON(list->selectedSessionIDs().empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(list->clearButton(), nullptr);
    EXPECT_FALSE(list->row("f1")->isCheckboxShown());
}

TEST_F(ListFixture, AMeetingWhoseProcessingFailedWaitsAndCanBeDeleted) {
    MeetingPipeline failed = storedPipeline("stuck", "failed", "2026-01-05T15:00:00Z");
    failed.title = "Budget review";
    failed.rollingSummary = "Travel budget is cut by a tenth; hiring stays as planned.";
    load(MeetingRecordingState::recording, {failed});
    showActive(*window);
    auto* row = qobject_cast<app::SelectableMeetingRow*>(list->activeCard("stuck"));
    ASSERT_NE(row, nullptr) << "it stays among the meetings being processed";
    ASSERT_NE(row->processingCard(), nullptr);
    EXPECT_EQ(row->processingCard()->shownTitle(), QStringLiteral("Budget review"));
    EXPECT_EQ(row->processingCard()->shownStatus(), QStringLiteral("Processing\u2026"));
    EXPECT_NE(qobject_cast<app::ProcessingMeetingCard*>(list->activeCard("proc")), nullptr)
        << "a meeting still processing has no checkbox";

    XdotoolDesk desk;
    desk.moveTo(*row, row->processingCard()->geometry().center());
    EXPECT_SOON(row->isCheckboxShown());
    const auto* checkboxOpacity =
        qobject_cast<const QGraphicsOpacityEffect*>(row->checkbox().graphicsEffect());
    ASSERT_NE(checkboxOpacity, nullptr);
    EXPECT_SOON(checkboxOpacity->opacity() == 1.0);
    saveScreenshot(*window, QStringLiteral("meetings-list-failed-meeting"));
    desk.click(*row, row->checkbox().geometry().center());
    EXPECT_SOON(list->selectedSessionIDs() == (std::set<std::string>{"stuck"}));
    app::PillButton& remove = *list->deleteButton();
    desk.click(remove, remove.rect().center());
    EXPECT_SOON(list->confirmDialog() != nullptr && list->confirmDialog()->graphicsEffect() == nullptr);
    ASSERT_NE(list->confirmDialog(), nullptr);
    EXPECT_EQ(list->confirmDialog()->title(), QStringLiteral("Delete 1 meeting?"));
    QAbstractButton& confirm = list->confirmDialog()->confirmButton();
    desk.click(confirm, confirm.rect().center());
    EXPECT_SOON(deletes == 1);
    // A click on its card opens it, as any card does.
    desk.click(*row->processingCard(), row->processingCard()->rect().center());
    EXPECT_SOON(opened == std::vector<std::string>{"stuck"});
}

TEST_F(ListFixture, CardsShowTheGroupsAndSurviveARefresh) {
    load();
    showActive(*window);
    auto* live = qobject_cast<app::OngoingMeetingCard*>(list->activeCard("live"));
    auto* processing = qobject_cast<app::ProcessingMeetingCard*>(list->activeCard("proc"));
    ASSERT_NE(live, nullptr);
    ASSERT_NE(processing, nullptr);
    EXPECT_EQ(live->shownTitle(), QStringLiteral("Planning with Dana"));
    EXPECT_EQ(live->content().startedAt, liveStart) << "the coordinator's start, not the group's";
    EXPECT_EQ(processing->shownStatus(), QStringLiteral("Summarizing\u2026"));
    EXPECT_EQ(list->row("f1")->card().shownDecisions(), QStringLiteral("1 decisions"));
    EXPECT_EQ(list->row("f1")->card().shownActions(), QStringLiteral("2 actions"));
    EXPECT_EQ(list->activeCard("f1"), nullptr);

    // Hover a card, then refresh with the live meeting paused: same widgets, hover kept.
    app::SelectableMeetingRow* row = list->row("f3");
    hover(*row, row->card().geometry().center());
    ASSERT_TRUE(row->isHovered());
    load(MeetingRecordingState::paused);
    EXPECT_EQ(list->activeCard("live"), live);
    EXPECT_EQ(list->activeCard("proc"), processing);
    EXPECT_EQ(list->row("f3"), row);
    EXPECT_TRUE(row->isHovered());
    EXPECT_EQ(live->shownStatus(), QStringLiteral("Paused"));

    // A click on a card opens its meeting, in selection mode too.
    list->setSelectedSessionIDs({"f1"});
    QTest::mouseClick(&row->card(), Qt::LeftButton, {}, row->card().rect().center());
    QTest::mouseClick(live, Qt::LeftButton, {}, live->rect().center());
    EXPECT_EQ(opened, (std::vector<std::string>{"f3", "live"}));
}

TEST_F(ListFixture, HeaderAndEmptyStates) {
    showActive(*window);
    // Before the first load: the header only.
    EXPECT_FALSE(list->showsEmptyState());
    EXPECT_TRUE(list->dayHeadings().isEmpty());

    list->setContent({.groups = {},
                      .hasLoaded = true,
                      .hasLiveSession = false,
                      .recordingError = std::nullopt,
                      .liveStartedAt = std::nullopt});
    EXPECT_TRUE(list->showsEmptyState());
    ASSERT_NE(list->recordButton(), nullptr);
    EXPECT_EQ(list->recordButton()->text(), QStringLiteral("Start meeting"));
    QTest::mouseClick(list->recordButton(), Qt::LeftButton, {}, list->recordButton()->rect().center());
    EXPECT_EQ(toggles, 1);
    saveScreenshot(*window, QStringLiteral("meetings-list-empty"));

    // Only active groups: no empty state, no sections; an error shows under the header.
    MeetingGroup processing;
    processing.id = "proc";
    processing.inFlightPipelines = {inFlight("proc", "2026-01-05T16:00:00Z", "transcribing", "Call")};
    processing.phase = app::MeetingListPhase::processing(app::MeetingProcessingStatus::transcribing);
    list->setContent(
        {.groups = {processing},
         .hasLoaded = true,
         .hasLiveSession = true,
         .recordingError = "Kelvor can't use the microphone. <b>Check</b> the desktop's settings.",
         .liveStartedAt = std::nullopt});
    EXPECT_FALSE(list->showsEmptyState());
    EXPECT_TRUE(list->dayHeadings().isEmpty());
    EXPECT_EQ(list->recordButton(), nullptr);
    EXPECT_EQ(list->shownError(),
              QStringLiteral("Kelvor can't use the microphone. <b>Check</b> the desktop's settings."));

    // Two selected meetings: the plural, whether or not a session is live.
    list->setContent({.groups = {readyMeeting("a", "2026-01-05T14:00:00Z", "A"),
                                 readyMeeting("b", "2026-01-03T14:00:00Z", "B")},
                      .hasLoaded = true,
                      .hasLiveSession = false,
                      .recordingError = std::nullopt,
                      .liveStartedAt = std::nullopt});
    EXPECT_EQ(list->dayHeadings(), (QStringList{QStringLiteral("Today"), QStringLiteral("Sat, Jan 3")}));
    list->setSelectedSessionIDs({"a", "b"});
    ASSERT_NE(list->deleteButton(), nullptr);
    EXPECT_EQ(list->deleteButton()->title(), QStringLiteral("Delete (2)"));
    EXPECT_EQ(list->recordButton(), nullptr);
    QTest::mouseClick(list->deleteButton(), Qt::LeftButton, {}, list->deleteButton()->rect().center());
    ASSERT_NE(list->confirmDialog(), nullptr);
    EXPECT_EQ(list->confirmDialog()->title(), QStringLiteral("Delete 2 meetings?"));
    QTest::keyClick(list->confirmDialog(), Qt::Key_Return);
    EXPECT_EQ(deletes, 1);

    QTest::mouseClick(list->clearButton(), Qt::LeftButton, {}, list->clearButton()->rect().center());
    EXPECT_TRUE(list->selectedSessionIDs().empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_NE(list->recordButton(), nullptr);
    EXPECT_FALSE(list->row("a")->isCheckboxShown());
}

} // namespace
} // namespace kelvor::testing
