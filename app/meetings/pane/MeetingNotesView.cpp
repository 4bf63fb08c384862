#include "meetings/pane/MeetingNotesView.h"

#include "coordinator/BackendCoordinator.h"
#include "design/Motion.h"
#include "meetings/list/MeetingListView.h"
#include "meetings/model/MeetingFormatting.h"
#include "meetings/pane/MeetingPaneBackend.h"
#include "meetings/workspace/MeetingWorkspaceView.h"
#include "platform/NotificationCenter.h"

#include <QStackedLayout>

namespace kelvor::app {

MeetingNotesView::MeetingNotesView(BackendCoordinator& backend, NotificationCenter& notifications,
                                   QWidget* parent)
    : MeetingNotesView(backend, std::make_shared<CoordinatorMeetingPaneBackend>(backend, notifications),
                       parent) {}

MeetingNotesView::MeetingNotesView(BackendCoordinator& coordinator,
                                   std::shared_ptr<MeetingPaneBackend> backend, QWidget* parent)
    : QWidget(parent),
      coordinator_(coordinator),
      model_(std::make_unique<MeetingPaneModel>(std::move(backend))),
      stack_(new QStackedLayout(this)) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    MeetingPaneModel& model = *model_;
    list_ = new MeetingListView(
        {.onToggleRecording = [&model] { model.toggleRecording(); },
         .onOpen = [&model](const MeetingGroup& group) { model.openGroup(group); },
         .onDeleteSelected = [&model] { model.deleteSelectedMeetings(); },
         .onSelectionChanged =
             [&model](const std::set<std::string>& ids) { model.setSelectedSessionIDs(ids); }},
        this);

    MeetingWorkspaceView::Actions liveActions;
    liveActions.onCommitTitle = [&model](const std::string& title) { model.commitTitle(title); };
    liveActions.onStop = [&model] { model.pauseRecording(); };
    liveActions.onResume = [&model] { model.resumeRecording(); };
    liveActions.onClose = [&model] { model.closeLiveWorkspace(); };
    liveActions.onEnd = [&model] { model.endMeeting(); };
    liveActions.onNotesEdited = [this](const std::vector<NoteBlock>& blocks) {
        if (blocks != coordinator_.liveNotes()) {
            coordinator_.setLiveNotes(blocks);
        }
    };
    live_ = new MeetingWorkspaceView(std::move(liveActions), this);

    MeetingWorkspaceView::Actions storedActions;
    storedActions.onCommitTitle = [this](const std::string& title) {
        if (model_->selectedMeeting()) {
            model_->commitStoredTitle(*model_->selectedMeeting(), title);
        }
    };
    storedActions.onClose = [&model] { model.closeStoredMeeting(); };
    storedActions.onAutosave = [this] {
        // A task of its own, as a tab switch does not wait for it.
        QMetaObject::invokeMethod(model_.get(), &MeetingPaneModel::autosaveStoredMeeting,
                                  Qt::QueuedConnection);
    };
    storedActions.onNotesEdited = [&model](const std::vector<NoteBlock>& blocks) {
        model.setStoredNotes(blocks);
    };
    storedActions.onSummaryEdited = [&model](const std::vector<NoteBlock>& blocks) {
        model.setStoredSummary(blocks);
    };
    storedActions.onListsEdited = [&model](const EditableStructuredFields::Lists& lists) {
        model.setStoredParticipants(lists.participants);
        model.setStoredDecisions(lists.decisions);
        model.setStoredActions(lists.actions);
    };
    stored_ = new MeetingWorkspaceView(std::move(storedActions), this);

    stack_->addWidget(list_);
    stack_->addWidget(live_);
    stack_->addWidget(stored_);

    // The list.
    connect(&model.store(), &MeetingsStore::groupsChanged, this, &MeetingNotesView::refreshList);
    connect(&model.store(), &MeetingsStore::hasLoadedChanged, this, &MeetingNotesView::refreshList);
    connect(&model, &MeetingPaneModel::selectedSessionIDsChanged, this,
            [this] { list_->setSelectedSessionIDs(model_->selectedSessionIDs()); });
    for (const auto signal :
         {&BackendCoordinator::meetingSessionIDChanged, &BackendCoordinator::meetingRecordingErrorChanged,
          &BackendCoordinator::meetingTranscriptionErrorChanged,
          &BackendCoordinator::meetingStartedAtChanged}) {
        connect(&coordinator_, signal, this, &MeetingNotesView::refreshList);
    }
    // The live workspace.
    for (const auto signal :
         {&BackendCoordinator::meetingTitleChanged, &BackendCoordinator::meetingRecordingChanged,
          &BackendCoordinator::meetingStartedAtChanged, &BackendCoordinator::meetingRecordingErrorChanged,
          &BackendCoordinator::meetingTranscriptionErrorChanged,
          &BackendCoordinator::meetingFinalizingChanged, &BackendCoordinator::liveNotesChanged}) {
        connect(&coordinator_, signal, this, &MeetingNotesView::refreshLive);
    }
    connect(&model, &MeetingPaneModel::liveTranscriptChanged, this, &MeetingNotesView::refreshLive);
    // The stored workspace.
    connect(&model, &MeetingPaneModel::selectedMeetingChanged, this, &MeetingNotesView::refreshStored);
    connect(&model, &MeetingPaneModel::storedTranscriptChanged, this, &MeetingNotesView::refreshStored);
    connect(&model, &MeetingPaneModel::finalizeLandingTabChanged, this, &MeetingNotesView::refreshStored);
    connect(&model, &MeetingPaneModel::storedEditsReplaced, this, &MeetingNotesView::pushStoredEdits);
    connect(&model, &MeetingPaneModel::shownChanged, this, [this] { refreshShown(true); });

    refreshList();
    refreshLive();
    refreshStored();
    pushStoredEdits();
    stack_->setCurrentWidget(list_);
}

MeetingNotesView::~MeetingNotesView() = default;

void MeetingNotesView::setPaneVisible(bool visible) {
    model_->setPaneVisible(visible);
}

void MeetingNotesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!appeared_) {
        appeared_ = true;
        model_->handleAppear();
        refreshShown(false); // nothing was on screen to fade from
    }
}

QWidget* MeetingNotesView::shownContent() const {
    return stack_->currentWidget();
}

bool MeetingNotesView::isSwitching() const {
    return isCrossFading(*this);
}

void MeetingNotesView::refreshShown(bool animated) {
    QWidget* next = model_->inLiveSession()     ? static_cast<QWidget*>(live_)
                    : model_->selectedMeeting() ? static_cast<QWidget*>(stored_)
                                                : static_cast<QWidget*>(list_);
    if (next == stack_->currentWidget()) {
        return;
    }
    if (animated && isVisible()) {
        crossFadeFrom(*stack_->currentWidget(), *this, std::chrono::milliseconds(model_->lastTransitionMs()));
    }
    if (next == live_) {
        live_->reappear();
        refreshLive();
    } else if (next == stored_) {
        stored_->reappear();
        refreshStored();
    }
    stack_->setCurrentWidget(next);
}

void MeetingNotesView::refreshList() {
    MeetingListView::Content content;
    content.groups = model_->store().groups();
    content.hasLoaded = model_->store().hasLoaded();
    content.hasLiveSession = coordinator_.meetingSessionID().has_value();
    content.recordingError = coordinator_.meetingRecordingError() ? coordinator_.meetingRecordingError()
                                                                  : coordinator_.meetingTranscriptionError();
    content.liveStartedAt = coordinator_.meetingStartedAt();
    list_->setContent(std::move(content));
    list_->setSelectedSessionIDs(model_->selectedSessionIDs());
}

void MeetingNotesView::refreshLive() {
    MeetingWorkspaceView::Inputs inputs;
    inputs.mode = MeetingWorkspaceView::Mode::live;
    inputs.initialTitle = coordinator_.meetingTitle();
    inputs.recordingState = coordinator_.meetingRecording();
    inputs.startedAt = coordinator_.meetingStartedAt();
    inputs.errorMessage = coordinator_.meetingRecordingError() ? coordinator_.meetingRecordingError()
                                                               : coordinator_.meetingTranscriptionError();
    inputs.notesEditable = !coordinator_.meetingFinalizing();
    inputs.liveSummaryCoordinator = &coordinator_;
    inputs.summaryStreaming = coordinator_.meetingRecording() == MeetingRecordingState::recording ||
                              coordinator_.meetingFinalizing();
    inputs.finalizing = coordinator_.meetingFinalizing();
    inputs.initialTab = MeetingWorkspaceTab::notes;
    inputs.summaryEditable = false;
    inputs.transcript = model_->liveTranscript();
    live_->setInputs(std::move(inputs));
    live_->setNotes(coordinator_.liveNotes());
}

void MeetingNotesView::refreshStored() {
    const std::optional<MeetingGroup>& group = model_->selectedMeeting();
    if (!group) {
        return; // the workspace keeps its last meeting while it fades away
    }
    MeetingWorkspaceView::Inputs inputs;
    inputs.mode = MeetingWorkspaceView::Mode::stored;
    inputs.initialTitle = group->rawTitle();
    inputs.subtitle = MeetingFormatting::meetingSubtitle(*group, std::chrono::system_clock::now());
    inputs.recordingState = MeetingRecordingState::idle;
    inputs.notesEditable = true;
    inputs.summaryStreaming = group->phase.kind() != MeetingListPhase::Case::ready;
    inputs.initialTab = model_->finalizeLandingTab();
    inputs.summaryEditable = true;
    inputs.transcript = model_->storedTranscript();
    stored_->setInputs(std::move(inputs));
}

void MeetingNotesView::pushStoredEdits() {
    stored_->setNotes(model_->storedNotes());
    stored_->setSummaryBlocks(model_->storedSummary());
    stored_->setSummaryLists(
        {model_->storedParticipants(), model_->storedDecisions(), model_->storedActions()});
}

} // namespace kelvor::app
