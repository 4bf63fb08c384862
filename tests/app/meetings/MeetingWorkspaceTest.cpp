#include "MeetingSamples.h"
#include "design/Motion.h"
#include "design/Palette.h"
#include "meetings/components/ClockText.h"
#include "meetings/workspace/EditableMeetingTitle.h"
#include "meetings/workspace/MeetingTranscriptMessages.h"
#include "meetings/workspace/MeetingTranscriptPane.h"
#include "meetings/workspace/MeetingWorkspaceView.h"
#include "notes/editor/NoteBlockEditor.h"
#include "notes/model/NoteMarkdown.h"
#include "platform/random/SecureRandom.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"
#include "support/XdotoolDesk.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace kelvor::testing {
namespace {

using app::MeetingRecordingState;
using app::MeetingWorkspaceTab;
using app::MeetingWorkspaceView;

// Real pointer and keys through the X server (xdotool), as a person uses them.
struct WorkspaceFixture : ::testing::Test {
    std::unique_ptr<QWidget> window = whitePage({900, 760});
    std::vector<std::string> actions;
    std::vector<std::string> committed;
    std::vector<app::EditableStructuredFields::Lists> listEdits;
    MeetingWorkspaceView* view = nullptr;
    XdotoolDesk desk;

    WorkspaceFixture() {
        MeetingWorkspaceView::Actions a;
        a.onCommitTitle = [this](const std::string& title) { committed.push_back(title); };
        a.onStop = [this] { actions.push_back("stop"); };
        a.onResume = [this] { actions.push_back("resume"); };
        a.onClose = [this] { actions.push_back("close"); };
        a.onEnd = [this] { actions.push_back("end"); };
        a.onAutosave = [this] { actions.push_back("autosave"); };
        a.onListsEdited = [this](const app::EditableStructuredFields::Lists& lists) {
            listEdits.push_back(lists);
        };
        view = new MeetingWorkspaceView(std::move(a), window.get());
        view->setGeometry(window->rect());
        window->move(0, 0); // wholly on screen, whatever places windows
    }

    static MeetingWorkspaceView::Inputs live(MeetingRecordingState state) {
        MeetingWorkspaceView::Inputs inputs;
        inputs.mode = MeetingWorkspaceView::Mode::live;
        inputs.initialTitle = "Weekly sync";
        inputs.recordingState = state;
        inputs.startedAt = std::chrono::system_clock::now() - std::chrono::seconds(125);
        return inputs;
    }
    static MeetingWorkspaceView::Inputs stored() {
        MeetingWorkspaceView::Inputs inputs;
        inputs.mode = MeetingWorkspaceView::Mode::stored;
        inputs.initialTitle = "Design review";
        inputs.subtitle = "Today 10:00 AM · 30 min · Zoom";
        inputs.summaryEditable = true;
        inputs.transcript = {
            {"t-0", true, "Shall we start with the onboarding flow?", at("2026-03-05T10:00:00Z"),
             std::nullopt},
            {"t-1", false, "Yes, the first screen still asks for too much.", at("2026-03-05T10:01:00Z"), 0},
            {"t-2", false, "Agreed. Let's cut the second step.", at("2026-03-05T10:02:00Z"), 1}};
        return inputs;
    }
};

TEST_F(WorkspaceFixture, EachLiveStateShowsItsStatusAndControls) {
    showActive(*window);
    struct Case {
        MeetingRecordingState state;
        bool finalizing;
        const char* status;
        QStringList controls;
        bool bars;
        const char* shot;
    };
    const std::vector<Case> cases = {
        {MeetingRecordingState::starting, false, "Starting…", {}, true, "starting"},
        {MeetingRecordingState::recording, false, "2:05", {"Pause", "End meeting"}, false, "recording"},
        {MeetingRecordingState::stopping, false, "Wrapping up…", {}, true, "stopping"},
        {MeetingRecordingState::paused,
         false,
         "Paused · resume to keep recording",
         {"Resume", "End meeting"},
         false,
         "paused"},
        {MeetingRecordingState::idle, false, "Recording ended", {"Resume", "End meeting"}, false, "idle"},
        {MeetingRecordingState::recording,
         true,
         "Wrapping up — finalizing your notes…",
         {},
         true,
         "finalizing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        MeetingWorkspaceView::Inputs inputs = live(c.state);
        inputs.finalizing = c.finalizing;
        inputs.errorMessage = c.state == MeetingRecordingState::idle
                                  ? std::optional<std::string>("The microphone stopped.")
                                  : std::nullopt;
        view->setInputs(inputs);
        EXPECT_EQ(view->statusText(), QString::fromUtf8(c.status));
        EXPECT_EQ(view->controlTitles(), c.controls);
        EXPECT_EQ(view->showsWaveBars(), c.bars);
        EXPECT_EQ(view->iconSymbol(), QStringLiteral("waveform.fill"));
        if (std::string_view(c.shot) == "recording") {
            EXPECT_NE(view->findChild<app::ClockText*>(), nullptr) << "the clock's digits take one width";
        }
        QCoreApplication::processEvents();
        saveScreenshot(*window, QStringLiteral("meetings-workspace-live-") + QString::fromUtf8(c.shot));
    }
    EXPECT_EQ(view->errorText(), QString()) << "the last case had no error";

    // Without a start time the recording line says so.
    MeetingWorkspaceView::Inputs noStart = live(MeetingRecordingState::recording);
    noStart.startedAt.reset();
    view->setInputs(noStart);
    EXPECT_EQ(view->statusText(), QStringLiteral("Recording"));

    // The buttons call their actions.
    view->setInputs(live(MeetingRecordingState::recording));
    QCoreApplication::processEvents();
    desk.click(*view->control(QStringLiteral("Pause")));
    EXPECT_SOON(actions == std::vector<std::string>{"stop"});
    view->setInputs(live(MeetingRecordingState::paused));
    QCoreApplication::processEvents();
    desk.click(*view->control(QStringLiteral("Resume")));
    desk.click(*view->control(QStringLiteral("End meeting")));
    desk.click(view->backButton());
    EXPECT_SOON(actions.size() == 4u);
    EXPECT_EQ(actions, (std::vector<std::string>{"stop", "resume", "end", "close"}));
}

TEST_F(WorkspaceFixture, StoredTitleTabsBadgeAndAutosave) {
    showActive(*window);
    MeetingWorkspaceView::Inputs inputs = stored();
    inputs.recordingState = MeetingRecordingState::recording; // stored mode never shows controls
    view->setInputs(inputs);
    view->setNotes(parseNoteMarkdown("# Agenda\n- Onboarding\n- Pricing"));
    view->setSummaryBlocks(parseNoteMarkdown("We agreed to cut the second onboarding step."));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->controlTitles().isEmpty());
    EXPECT_EQ(view->iconSymbol(), QStringLiteral("person.2"));
    EXPECT_EQ(view->statusText(), QStringLiteral("Today 10:00 AM · 30 min · Zoom"));
    EXPECT_EQ(view->tabBadge(MeetingWorkspaceTab::transcript), QStringLiteral("3"));
    EXPECT_EQ(view->tabBadge(MeetingWorkspaceTab::notes), QString());
    EXPECT_TRUE(actions.empty()) << "the first selection is no tab change";
    saveScreenshot(*window, QStringLiteral("meetings-workspace-stored-notes"));

    // Title: typing changes only the field; Return commits twice (Return, then the focus leaving).
    desk.click(view->titleField());
    EXPECT_SOON(view->titleField().hasFocus());
    desk.key("ctrl+a");
    desk.type(QStringLiteral("Design review v2"));
    EXPECT_SOON(view->titleField().text() == QStringLiteral("Design review v2"));
    EXPECT_TRUE(committed.empty());
    desk.key("Return");
    EXPECT_SOON(committed.size() == 2u);
    EXPECT_EQ(committed, (std::vector<std::string>{"Design review v2", "Design review v2"}));
    EXPECT_FALSE(view->titleField().hasFocus());

    // Tabs: each change saves once; pressing the selected tab does nothing.
    desk.click(view->tabButton(MeetingWorkspaceTab::summary));
    EXPECT_SOON(view->tab() == MeetingWorkspaceTab::summary);
    desk.click(view->tabButton(MeetingWorkspaceTab::summary));
    desk.click(view->tabButton(MeetingWorkspaceTab::transcript));
    EXPECT_SOON(view->tab() == MeetingWorkspaceTab::transcript);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "autosave"), 2);
    EXPECT_EQ(view->transcriptPane().dateRangeText().isEmpty(), false);
    EXPECT_TRUE(view->transcriptPane().shownText().contains(QStringLiteral("Speaker 2")));
    saveScreenshot(*window, QStringLiteral("meetings-workspace-stored-transcript"));

    // A new initial tab selects it and saves once; the same one again saves nothing.
    inputs.initialTab = MeetingWorkspaceTab::summary;
    view->setInputs(inputs);
    EXPECT_EQ(view->tab(), MeetingWorkspaceTab::summary);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "autosave"), 3);
    view->setInputs(inputs);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "autosave"), 3);

    // A changed initial title replaces the field's text.
    inputs.initialTitle = "Renamed elsewhere";
    view->setInputs(inputs);
    EXPECT_EQ(view->titleField().text(), QStringLiteral("Renamed elsewhere"));
}

TEST_F(WorkspaceFixture, APressedTabEasesOverInASixthOfASecond) {
    showActive(*window);
    view->setInputs(stored());
    view->setNotes(parseNoteMarkdown("# Agenda\n- Onboarding\n- Pricing"));
    view->setSummaryBlocks(parseNoteMarkdown("We agreed to cut the second onboarding step."));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::notes), 1.0);
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::summary), 0.0);

    // Pressed (a real click goes through the same signal; the test needs the moment it lands).
    QElapsedTimer clock;
    clock.start();
    view->tabButton(MeetingWorkspaceTab::summary).click();
    EXPECT_EQ(view->tab(), MeetingWorkspaceTab::summary);
    EXPECT_TRUE(app::isCrossFading(*view)) << "the notes fade out over the summary";
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::summary), 0.0) << "the change starts where it was";
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::notes), 1.0);
    // On the way: both tabs partly selected, one fading in as the other fades out.
    std::optional<std::pair<qreal, qreal>> midway;
    const bool settled = kelvor::testing::eventually([&] {
        const qreal summary = view->tabSelectionShown(MeetingWorkspaceTab::summary);
        const qreal notes = view->tabSelectionShown(MeetingWorkspaceTab::notes);
        if (!midway && summary > 0.2 && summary < 0.8) {
            midway.emplace(summary, notes);
            saveScreenshot(*window, QStringLiteral("meetings-workspace-tabs-mid-switch"));
        }
        return summary == 1.0 && notes == 0.0 && !app::isCrossFading(*view);
    });
    EXPECT_TRUE(settled);
    EXPECT_GE(clock.elapsed(), 140) << "it eases over, it does not jump";
    if (midway) { // a loaded machine may skip the middle frames
        EXPECT_NEAR(midway->first + midway->second, 1.0, 1e-6);
    }
    // A tab chosen for the view (a new initial tab) changes at once.
    MeetingWorkspaceView::Inputs inputs = stored();
    inputs.initialTab = MeetingWorkspaceTab::transcript;
    view->setInputs(inputs);
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::transcript), 1.0);
    EXPECT_EQ(view->tabSelectionShown(MeetingWorkspaceTab::summary), 0.0);
}

TEST_F(WorkspaceFixture, TheSummaryDividerDragsWithinItsLimitsAndRowsComeAndGo) {
    showActive(*window);
    MeetingWorkspaceView::Inputs inputs = stored();
    inputs.initialTab = MeetingWorkspaceTab::summary;
    view->setInputs(inputs);
    view->setSummaryBlocks(parseNoteMarkdown("We agreed to cut the second onboarding step."));
    view->setSummaryLists(
        {{{randomUuid(), "Ann"}, {randomUuid(), "bob"}, {randomUuid(), "Cleo"}, {randomUuid(), "Dee"}},
         {},
         {{randomUuid(), "Send the deck", "Ann", true}, {randomUuid(), "Book a room", "", false}}});
    QCoreApplication::processEvents();
    app::MeetingEditableSummaryPane& pane = view->editableSummary();
    ASSERT_TRUE(pane.isVisible());
    EXPECT_EQ(pane.fields().height(), 260) << "before any drag the panel is 260 high";
    saveScreenshot(*window, QStringLiteral("meetings-workspace-summary"));

    // The pointer over the divider brings up its highlight and shadow, easing out; away, they go.
    QWidget& band = pane.grabBand();
    const int lineY = band.geometry().center().y();
    const QImage plain = pane.grab().toImage();
    EXPECT_EQ(pane.dividerHighlight(), 0.0);
    desk.moveTo(band, band.rect().center());
    EXPECT_SOON(pane.dividerHighlight() == 1.0);
    const QImage lit = pane.grab().toImage();
    const int x = pane.width() / 2;
    EXPECT_LT(qGray(lit.pixel(x, lineY)), qGray(plain.pixel(x, lineY))) << "the bar";
    EXPECT_LT(qGray(lit.pixel(x, lineY - 2)), qGray(plain.pixel(x, lineY - 2))) << "its shadow above it";
    saveScreenshot(*window, QStringLiteral("meetings-workspace-summary-divider-hover"));
    desk.moveTo(pane.editor(), QPoint(40, 40));
    EXPECT_SOON(pane.dividerHighlight() == 0.0);

    // Drag the divider up by 100: the panel grows by 100; far down: it stops at 120.
    desk.drag(band, band.rect().center(), QPoint(0, -100));
    EXPECT_SOON(pane.fields().height() == 360);
    desk.drag(band, band.rect().center(), QPoint(0, 600));
    EXPECT_SOON(pane.fields().height() == 120);
    desk.drag(band, band.rect().center(), QPoint(0, -2000));
    const int limit = static_cast<int>(app::SummaryDivider::limit(pane.height()));
    EXPECT_SOON(pane.fields().height() == limit);
    desk.drag(band, band.rect().center(), QPoint(0, pane.fields().height() - 300));
    EXPECT_SOON(pane.fields().height() == 300);

    // The empty decisions section shows its text; the plus button gives one empty row.
    app::EditableStructuredFields& fields = pane.fields();
    EXPECT_TRUE(fields.showsEmptyText(1));
    desk.click(*fields.addButton(1));
    EXPECT_SOON(!fields.showsEmptyText(1));
    ASSERT_FALSE(listEdits.empty());
    EXPECT_EQ(listEdits.back().decisions.size(), 1u);
    EXPECT_EQ(listEdits.back().decisions[0].text, "");
    QWidget* decision = fields.row(1, 0);
    ASSERT_NE(decision, nullptr);
    auto* field = decision->findChild<QLineEdit*>();
    desk.click(*field);
    desk.type(QStringLiteral("Ship on Friday"));
    EXPECT_SOON(listEdits.back().decisions[0].text == "Ship on Friday");
    saveScreenshot(*window, QStringLiteral("meetings-workspace-summary-rows"));

    // Removing the only decision brings the empty text back; a participant goes too.
    auto* remove = fields.row(1, 0)->findChildren<QAbstractButton*>().back();
    desk.click(*remove);
    EXPECT_SOON(fields.showsEmptyText(1));
    EXPECT_TRUE(listEdits.back().decisions.empty());
    auto* removeBob = fields.row(0, 1)->findChildren<QAbstractButton*>().back();
    desk.click(*removeBob);
    EXPECT_SOON(listEdits.back().participants.size() == 3u);
    EXPECT_EQ(listEdits.back().participants[1].text, "Cleo");
}

TEST(EditableSummaryRules, TheDividerClampAndTheChips) {
    using app::SummaryDivider::dragged;
    using app::SummaryDivider::limit;
    using app::SummaryDivider::shownHeight;
    EXPECT_EQ(limit(0), 440);
    EXPECT_EQ(shownHeight(260, 0), 260);
    EXPECT_EQ(limit(800), 640);
    EXPECT_EQ(dragged(260, -100, 800), 360);
    EXPECT_EQ(dragged(260, -1000, 800), 640);
    EXPECT_EQ(dragged(260, 500, 800), 120);
    EXPECT_EQ(limit(250), 120);
    EXPECT_EQ(shownHeight(500, 250), 120);
    EXPECT_EQ(shownHeight(700, 600), 440) << "a smaller window shows the stored height clamped";
    EXPECT_EQ(dragged(700, 100, 600), 440) << "the next drag starts from the stored value";

    EXPECT_EQ(app::participantChipColor(0), app::kelvorBlue());
    EXPECT_EQ(app::participantChipColor(1), app::kelvorTeal());
    EXPECT_EQ(app::participantChipColor(2), app::kelvorViolet());
    EXPECT_EQ(app::participantChipColor(3), app::kelvorBlue());
    EXPECT_EQ(app::participantChipColor(4), app::kelvorTeal());
    EXPECT_EQ(app::participantInitial(QString()), QStringLiteral("?"));
    EXPECT_EQ(app::participantInitial(QStringLiteral("ann")), QStringLiteral("A"));
    EXPECT_EQ(app::participantInitial(QStringLiteral(" Bo")), QStringLiteral(" "));
}

TEST(TranscriptMessages, StableIdsSpeakersAndDates) {
    EXPECT_EQ(app::stableMessageID(""), "25232284-E49C-F2CB-B301-000000010000");
    EXPECT_EQ(app::stableMessageID("abc"), "4B574105-19A2-1FE7-8D36-EBED08E80CAC");

    const app::MeetingCalendar calendar("en_US", "UTC");
    const auto now = at("2026-03-05T12:00:00Z");
    using Entry = app::MeetingTranscriptEntry;
    const std::vector<Entry> oneSpeaker = {{"a", false, "Hi", at("2026-03-05T10:00:00Z"), 0},
                                           {"b", true, "Hello", at("2026-03-05T10:00:05Z"), 3},
                                           {"c", false, "Bye", at("2026-03-05T10:01:00Z"), 0}};
    for (const auto& message : app::transcriptMessages(oneSpeaker, now, calendar).messages) {
        EXPECT_FALSE(message.speakerLabel) << "one remote speaker: no labels";
    }
    const std::vector<Entry> two = {{"a", false, "Hi", at("2026-03-05T10:00:00Z"), 0},
                                    {"b", false, "Yo", at("2026-03-05T10:00:05Z"), 2},
                                    {"c", true, "Me", at("2026-03-05T10:00:09Z"), 1},
                                    {"d", false, "No one", at("2026-03-05T10:00:10Z"), std::nullopt}};
    const app::TranscriptMessages built = app::transcriptMessages(two, now, calendar);
    ASSERT_EQ(built.messages.size(), 4u);
    EXPECT_EQ(built.messages[0].speakerLabel, "Speaker 1");
    EXPECT_EQ(built.messages[1].speakerLabel, "Speaker 3");
    EXPECT_FALSE(built.messages[2].speakerLabel);
    EXPECT_EQ(built.messages[2].role, app::ChatMessage::Role::user);
    EXPECT_FALSE(built.messages[3].speakerLabel);
    EXPECT_EQ(built.sideLabels.at(built.messages[0].id), "10:00\u202fAM");

    EXPECT_FALSE(app::transcriptDateRangeLabel({}, calendar));
    EXPECT_EQ(app::transcriptDateRangeLabel(two, calendar), "March 5, 2026");
    const std::vector<Entry> midnight = {{"a", false, "Late", at("2026-03-05T23:59:00Z"), 0},
                                         {"b", false, "Early", at("2026-03-06T00:01:00Z"), 0}};
    EXPECT_EQ(app::transcriptDateRangeLabel(midnight, calendar), "March 5, 2026 \u2013 March 6, 2026");
}

TEST(TranscriptPane, EmptyStatesSayWhetherTheMeetingIsLive) {
    app::MeetingTranscriptPane pane;
    pane.setEntries({}, true);
    EXPECT_TRUE(pane.showsEmptyState());
    EXPECT_EQ(pane.emptyText(), QStringLiteral("Transcript will appear as people speak"));
    EXPECT_EQ(pane.dateRangeText(), QString());
    pane.setEntries({}, false);
    EXPECT_EQ(pane.emptyText(), QStringLiteral("No transcript captured"));
}

} // namespace
} // namespace kelvor::testing
