#include "meetings/pane/MeetingPaneModel.h"

#include "meetings/pane/MeetingPaneBackend.h"
#include "notes/model/NoteMarkdown.h"
#include "platform/random/SecureRandom.h"
#include "util/Text.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace kelvor::app {

namespace {

std::vector<NoteBlock> oneEmptyBlock() {
    return {NoteBlock::make(NoteBlockKind::text)};
}

std::vector<EditableText> editableTexts(const std::vector<std::string>& texts) {
    std::vector<EditableText> rows;
    for (const std::string& text : texts) {
        rows.push_back({randomUuid(), text});
    }
    return rows;
}

bool isActivePhase(const MeetingGroup& group) {
    return group.phase.kind() != MeetingListPhase::Case::ready;
}

} // namespace

MeetingPaneModel::MeetingPaneModel(std::shared_ptr<MeetingPaneBackend> backend, Scheduler scheduler,
                                   QObject* parent)
    : QObject(parent), backend_(std::move(backend)), scheduler_(std::move(scheduler)) {
    if (!scheduler_) {
        scheduler_ = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            QTimer::singleShot(delay, context, std::move(action));
        };
    }
    edits_.notes = oneEmptyBlock();
    edits_.summary = oneEmptyBlock();
    store_.setCoordinator(backend_);

    MeetingPaneBackend* source = backend_.get();
    connect(source, &MeetingPaneBackend::statusChanged, this, &MeetingPaneModel::watchBackendStatus);
    connect(source, &MeetingPaneBackend::meetingSessionUpdated, this, [this] { reload(); });
    connect(source, &MeetingPaneBackend::meetingRecordingChanged, this, [this] { reload(); });
    connect(source, &MeetingPaneBackend::meetingSessionIDChanged, this,
            &MeetingPaneModel::handleSessionChange);
    connect(source, &MeetingPaneBackend::finalizedLiveSessionIDChanged, this, [this] {
        if (backend_->finalizedLiveSessionID()) {
            landOnFinalizedMeeting();
        }
    });
    connect(&store_, &MeetingsStore::groupsChanged, this, &MeetingPaneModel::refreshOpenMeeting);
    watchBackendStatus();
}

MeetingPaneModel::~MeetingPaneModel() = default;

// ---- State writers ----

void MeetingPaneModel::reload(std::function<void()> then) {
    store_.reloadMeetings(std::move(then));
}

void MeetingPaneModel::setInLiveSession(bool inLive, int transitionMs) {
    if (inLiveSession_ == inLive) {
        return;
    }
    inLiveSession_ = inLive;
    lastTransitionMs_ = transitionMs;
    emit shownChanged();
    syncLiveWorkspaceVisibility();
    restartTranscriptPolling();
}

void MeetingPaneModel::setSelectedMeeting(std::optional<MeetingGroup> group, int transitionMs) {
    if (selectedMeeting_ == group) {
        return;
    }
    const bool shownChanges =
        selectedMeeting_.has_value() != group.has_value() || (group && selectedMeeting_->id != group->id);
    selectedMeeting_ = std::move(group);
    if (shownChanges) {
        lastTransitionMs_ = transitionMs;
    }
    emit selectedMeetingChanged();
    if (shownChanges) {
        emit shownChanged();
    }
}

void MeetingPaneModel::setLiveTranscript(std::vector<MeetingTranscriptEntry> entries) {
    if (liveTranscript_ != entries) {
        liveTranscript_ = std::move(entries);
        emit liveTranscriptChanged();
    }
}

void MeetingPaneModel::setStoredTranscript(std::vector<MeetingTranscriptEntry> entries) {
    if (storedTranscript_ != entries) {
        storedTranscript_ = std::move(entries);
        emit storedTranscriptChanged();
    }
}

void MeetingPaneModel::setFinalizeLandingTab(MeetingWorkspaceTab tab) {
    if (finalizeLandingTab_ != tab) {
        finalizeLandingTab_ = tab;
        emit finalizeLandingTabChanged();
    }
}

void MeetingPaneModel::setSelectedSessionIDs(std::set<std::string> ids) {
    if (selectedSessionIDs_ != ids) {
        selectedSessionIDs_ = std::move(ids);
        emit selectedSessionIDsChanged();
    }
}

void MeetingPaneModel::setPaneVisible(bool visible) {
    if (isPaneVisible_ == visible) {
        return;
    }
    isPaneVisible_ = visible;
    syncLiveWorkspaceVisibility();
}

void MeetingPaneModel::syncLiveWorkspaceVisibility() {
    backend_->setLiveWorkspaceVisible(isPaneVisible_ && inLiveSession_);
    backend_->updateLiveNotesWidget();
}

std::optional<MeetingGroup> MeetingPaneModel::storeGroup(const std::string& id) const {
    const auto& groups = store_.groups();
    const auto found =
        std::find_if(groups.begin(), groups.end(), [&](const MeetingGroup& group) { return group.id == id; });
    if (found == groups.end()) {
        return std::nullopt;
    }
    return *found;
}

// ---- Appearing and the status task ----

void MeetingPaneModel::handleAppear() {
    store_.setCoordinator(backend_);
    if (backend_->meetingSessionID() && !selectedMeeting_) {
        setInLiveSession(true);
    }
    syncLiveWorkspaceVisibility();
}

void MeetingPaneModel::watchBackendStatus() {
    const std::uint64_t generation = ++statusGeneration_;
    store_.setCoordinator(backend_);
    if (!backend_->isReady()) {
        return;
    }
    reload([this, generation] { refreshWhileActive(generation); });
}

void MeetingPaneModel::refreshWhileActive(std::uint64_t generation) {
    if (generation != statusGeneration_ || !backend_->isReady()) {
        return;
    }
    const auto wait = [this, generation] {
        scheduler_(pollInterval, this, [this, generation] { refreshWhileActive(generation); });
    };
    const auto& groups = store_.groups();
    if (std::any_of(groups.begin(), groups.end(), isActivePhase)) {
        reload(wait);
        return;
    }
    wait();
}

// ---- The live transcript ----

void MeetingPaneModel::restartTranscriptPolling() {
    const std::optional<std::string> session = inLiveSession_ ? backend_->meetingSessionID() : std::nullopt;
    const bool active = inLiveSession_;
    if (active == pollingActive_ && session == pollingSessionID_) {
        return;
    }
    pollingActive_ = active;
    pollingSessionID_ = session;
    const std::uint64_t generation = ++transcriptGeneration_;
    if (active && session) {
        pollLiveTranscript(generation, *session);
    }
}

void MeetingPaneModel::pollLiveTranscript(std::uint64_t generation, const std::string& sessionID) {
    if (generation != transcriptGeneration_ || !inLiveSession_ || backend_->meetingSessionID() != sessionID) {
        return;
    }
    const QPointer<MeetingPaneModel> self(this);
    backend_->loadMeetingTranscript(sessionID, [self, generation,
                                                sessionID](std::vector<MeetingTranscriptEntry> entries) {
        if (!self || generation != self->transcriptGeneration_) {
            return;
        }
        self->setLiveTranscript(std::move(entries));
        self->scheduler_(pollInterval, self,
                         [self, generation, sessionID] { self->pollLiveTranscript(generation, sessionID); });
    });
}

// ---- Following the coordinator's session ----

void MeetingPaneModel::handleSessionChange() {
    if (backend_->meetingSessionID()) {
        if (!inLiveSession_) {
            setLiveTranscript({});
            setInLiveSession(true);
        }
    } else if (inLiveSession_ && !backend_->meetingFinalizing() && !backend_->finalizedLiveSessionID()) {
        setInLiveSession(false);
    }
    syncLiveWorkspaceVisibility();
    restartTranscriptPolling();
    reload();
}

void MeetingPaneModel::landOnFinalizedMeeting() {
    const std::optional<std::string> finalized = backend_->finalizedLiveSessionID();
    if (!finalized) {
        return;
    }
    const std::string sessionID = *finalized;
    reload([this, sessionID] {
        if (inLiveSession_) {
            if (const std::optional<MeetingGroup> group = storeGroup(sessionID)) {
                loadStoredMeeting(*group);
                setInLiveSession(false, landingAnimationMs);
                setSelectedMeeting(*group, landingAnimationMs);
                setFinalizeLandingTab(MeetingWorkspaceTab::summary);
            }
        }
        backend_->clearFinalizedLiveSessionID();
        backend_->resetLiveMeetingState();
    });
}

// ---- Recording ----

void MeetingPaneModel::toggleRecording() {
    if (backend_->meetingRecording() != MeetingRecordingState::idle) {
        return;
    }
    setLiveTranscript({});
    setInLiveSession(true);
    backend_->startMeetingRecording({});
}

void MeetingPaneModel::pauseRecording() {
    backend_->pauseMeetingRecording({});
}

void MeetingPaneModel::resumeRecording() {
    backend_->resumeMeetingRecording({});
}

void MeetingPaneModel::endMeeting() {
    const QPointer<MeetingPaneModel> self(this);
    backend_->endMeeting([self] {
        if (self) {
            self->reload();
        }
    });
}

void MeetingPaneModel::commitTitle(const std::string& title) {
    if (const std::optional<std::string> session = backend_->meetingSessionID()) {
        backend_->renameMeeting(*session, title, {});
    }
}

void MeetingPaneModel::closeLiveWorkspace() {
    setInLiveSession(false);
}

void MeetingPaneModel::showLiveWorkspace() {
    if (backend_->meetingSessionID()) {
        setInLiveSession(true);
    }
}

void MeetingPaneModel::openGroup(const MeetingGroup& group) {
    if (group.phase.kind() == MeetingListPhase::Case::live) {
        showLiveWorkspace();
        return;
    }
    setFinalizeLandingTab(MeetingWorkspaceTab::notes);
    loadStoredMeeting(group);
    setSelectedMeeting(group);
}

void MeetingPaneModel::deleteSelectedMeetings() {
    std::vector<std::string> noteIDs;
    std::vector<std::string> pipelineIDs;
    for (const MeetingGroup& group : store_.groups()) {
        if (!selectedSessionIDs_.contains(group.id)) {
            continue;
        }
        for (const MeetingNoteItem& segment : group.segments) {
            noteIDs.push_back(segment.id);
        }
        for (const InFlightMeetingPipeline& pipeline : group.inFlightPipelines) {
            pipelineIDs.push_back(pipeline.id);
        }
    }
    if (noteIDs.empty() && pipelineIDs.empty()) {
        return;
    }
    const QPointer<MeetingPaneModel> self(this);
    backend_->deleteMeetings(noteIDs, pipelineIDs, [self] {
        if (!self) {
            return;
        }
        self->reload([self] { self->setSelectedSessionIDs({}); });
    });
}

// ---- The stored meeting ----

bool MeetingPaneModel::stillOpen(std::uint64_t openToken, const std::string& groupID) const {
    return openToken == openToken_ && selectedMeeting_ && selectedMeeting_->id == groupID;
}

void MeetingPaneModel::loadStoredMeeting(const MeetingGroup& group) {
    const std::uint64_t token = ++openToken_;
    storedBaseline_ = group;
    edits_.notes = parseNoteMarkdown(group.notesMarkdown());
    edits_.summary = parseNoteMarkdown(group.previewText());
    edits_.participants = editableTexts(group.participants());
    edits_.decisions = editableTexts(group.keyDecisions());
    edits_.actions.clear();
    for (const MeetingNoteItem::ActionItem& item : group.actionItems()) {
        edits_.actions.push_back({randomUuid(), item.task, item.owner, item.done});
    }
    emit storedEditsReplaced();
    setStoredTranscript({});
    const QPointer<MeetingPaneModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, group, token] {
            if (self) {
                self->loadStoredTranscript(group, token);
            }
        },
        Qt::QueuedConnection);
}

void MeetingPaneModel::loadStoredTranscript(const MeetingGroup& group, std::uint64_t openToken) {
    const QPointer<MeetingPaneModel> self(this);
    const std::string id = group.id;
    backend_->loadMeetingTranscript(id, [self, id, openToken](std::vector<MeetingTranscriptEntry> entries) {
        if (!self || openToken != self->openToken_) {
            return;
        }
        self->setStoredTranscript(std::move(entries));
        self->reload([self, id, openToken] {
            if (!self->stillOpen(openToken, id)) {
                return;
            }
            if (const std::optional<MeetingGroup> fresh = self->storeGroup(id)) {
                self->followSummary(*fresh);
                self->setSelectedMeeting(*fresh);
                self->storedBaseline_ = *fresh;
            }
        });
    });
}

void MeetingPaneModel::refreshOpenMeeting() {
    if (!selectedMeeting_) {
        return;
    }
    if (const std::optional<MeetingGroup> fresh = storeGroup(selectedMeeting_->id)) {
        followSummary(*fresh);
        setSelectedMeeting(*fresh);
    }
}

void MeetingPaneModel::followSummary(const MeetingGroup& fresh) {
    // The summary shown follows the reloads (a meeting still being processed
    // grows its summary), but never over what the user has typed and not yet saved.
    const auto shown = [](const std::string& markdown) {
        return trimmed(writeNoteMarkdown(parseNoteMarkdown(markdown)));
    };
    const std::string edited = trimmed(writeNoteMarkdown(edits_.summary));
    if (selectedMeeting_ && edited != shown(selectedMeeting_->previewText())) {
        return;
    }
    edits_.summary = parseNoteMarkdown(fresh.previewText());
    emit storedEditsReplaced();
}

void MeetingPaneModel::commitStoredTitle(const MeetingGroup& group, const std::string& title) {
    const std::uint64_t token = openToken_;
    const std::string id = group.id;
    const QPointer<MeetingPaneModel> self(this);
    backend_->renameMeeting(id, title, [self, id, token] {
        if (!self) {
            return;
        }
        self->reload([self, id, token] {
            if (!self->stillOpen(token, id)) {
                return;
            }
            if (const std::optional<MeetingGroup> fresh = self->storeGroup(id)) {
                self->setSelectedMeeting(*fresh);
                self->storedBaseline_ = *fresh;
            }
        });
    });
}

void MeetingPaneModel::closeStoredMeeting() {
    setSelectedMeeting(std::nullopt);
    // The closing save works on the states as they are; nothing it learns
    // later may reach the next meeting opened.
    ++openToken_;
    const QPointer<MeetingPaneModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->autosaveStoredMeeting();
            }
        },
        Qt::QueuedConnection);
}

void MeetingPaneModel::autosaveStoredMeeting() {
    if (!storedBaseline_) {
        return;
    }
    const MeetingGroup baseline = *storedBaseline_;
    StoredMeetingAutosavePlan plan = planStoredMeetingAutosave(baseline, edits_);
    if (!plan.changesAnything()) {
        return;
    }
    const std::uint64_t token = openToken_;
    const QPointer<MeetingPaneModel> self(this);
    const std::string id = baseline.id;
    // The steps run one after another, each waiting for the one before.
    auto finish = [self, id, token] {
        if (!self) {
            return;
        }
        self->reload([self, id, token] {
            if (!self->stillOpen(token, id)) {
                return;
            }
            if (const std::optional<MeetingGroup> fresh = self->storeGroup(id)) {
                self->storedBaseline_ = *fresh;
            }
        });
    };
    auto structured = [self, plan, finish] {
        if (!self) {
            return;
        }
        if (!plan.structure || !self->backend_->hasMemoryService()) {
            finish();
            return;
        }
        self->runStructuredUpdates(plan.noteIDs, 0, *plan.structure, [self, noteIDs = plan.noteIDs, finish] {
            if (self && self->backend_->hasMemoryService()) {
                self->backend_->reembedMeetingNotes(noteIDs);
            }
            finish();
        });
    };
    auto summary = [self, plan, structured] {
        if (!self) {
            return;
        }
        if (!plan.summaryMarkdown) {
            structured();
            return;
        }
        self->backend_->saveMeetingSummary(plan.noteIDs, *plan.summaryMarkdown, structured);
    };
    if (plan.notesMarkdown) {
        backend_->saveMeetingNotesMarkdown(plan.noteIDs, *plan.notesMarkdown, summary);
    } else {
        summary();
    }
}

void MeetingPaneModel::runStructuredUpdates(std::vector<std::string> noteIDs, std::size_t index,
                                            StoredMeetingStructure structure, std::function<void()> then) {
    if (index >= noteIDs.size()) {
        then();
        return;
    }
    // The first note carries the lists; every further note is emptied.
    const std::string noteID = noteIDs[index];
    const StoredMeetingStructure written = index == 0 ? structure : StoredMeetingStructure{};
    const QPointer<MeetingPaneModel> self(this);
    backend_->updateMeetingNoteStructured(
        noteID, written.decisions, written.participants, written.actionItems,
        [self, noteIDs = std::move(noteIDs), index, structure = std::move(structure),
         then = std::move(then)] {
            if (self) {
                self->runStructuredUpdates(noteIDs, index + 1, structure, then);
            }
        });
}

} // namespace kelvor::app
