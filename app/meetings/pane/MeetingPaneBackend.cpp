#include "meetings/pane/MeetingPaneBackend.h"

#include "coordinator/BackendCoordinator.h"
#include "platform/NotificationCenter.h"

namespace kelvor::app {

namespace {

// A reply whose failure the pane drops.
Reply<> ignoringFailure(MeetingPaneBackend::Done done) {
    return [done = std::move(done)](const Outcome<>&) {
        if (done) {
            done();
        }
    };
}

} // namespace

CoordinatorMeetingPaneBackend::CoordinatorMeetingPaneBackend(BackendCoordinator& coordinator,
                                                             NotificationCenter& notifications)
    : listings_(coordinator), coordinator_(&coordinator) {
    connect(&coordinator, &BackendCoordinator::statusChanged, this, &MeetingPaneBackend::statusChanged);
    connect(&coordinator, &BackendCoordinator::meetingRecordingChanged, this,
            &MeetingPaneBackend::meetingRecordingChanged);
    connect(&coordinator, &BackendCoordinator::meetingSessionIDChanged, this,
            &MeetingPaneBackend::meetingSessionIDChanged);
    connect(&coordinator, &BackendCoordinator::finalizedLiveSessionIDChanged, this,
            &MeetingPaneBackend::finalizedLiveSessionIDChanged);
    notifications.observe(NotificationCenter::meetingSessionUpdated, this,
                          [this](const QVariantMap&) { emit meetingSessionUpdated(); });
}

std::optional<MeetingLiveSnapshot> CoordinatorMeetingPaneBackend::liveSnapshot() const {
    return listings_.liveSnapshot();
}

void CoordinatorMeetingPaneBackend::listMeetingNotes(std::int64_t limit,
                                                     Reply<std::vector<MeetingNote>> reply) {
    listings_.listMeetingNotes(limit, std::move(reply));
}

void CoordinatorMeetingPaneBackend::listMeetingPipelines(std::int64_t limit,
                                                         Reply<std::vector<MeetingPipeline>> reply) {
    listings_.listMeetingPipelines(limit, std::move(reply));
}

bool CoordinatorMeetingPaneBackend::isReady() const {
    return coordinator_ && coordinator_->status().which == KelvorBootstrap::Status::Case::ready;
}

std::optional<std::string> CoordinatorMeetingPaneBackend::meetingSessionID() const {
    return coordinator_ ? coordinator_->meetingSessionID() : std::nullopt;
}

MeetingRecordingState CoordinatorMeetingPaneBackend::meetingRecording() const {
    return coordinator_ ? coordinator_->meetingRecording() : MeetingRecordingState::idle;
}

bool CoordinatorMeetingPaneBackend::meetingFinalizing() const {
    return coordinator_ && coordinator_->meetingFinalizing();
}

std::optional<std::string> CoordinatorMeetingPaneBackend::finalizedLiveSessionID() const {
    return coordinator_ ? coordinator_->finalizedLiveSessionID() : std::nullopt;
}

bool CoordinatorMeetingPaneBackend::hasMemoryService() const {
    return coordinator_ && coordinator_->memoryService() != nullptr;
}

void CoordinatorMeetingPaneBackend::clearFinalizedLiveSessionID() {
    if (coordinator_) {
        coordinator_->setFinalizedLiveSessionID(std::nullopt);
    }
}

void CoordinatorMeetingPaneBackend::setLiveWorkspaceVisible(bool visible) {
    if (coordinator_) {
        coordinator_->setLiveWorkspaceVisible(visible);
    }
}

void CoordinatorMeetingPaneBackend::updateLiveNotesWidget() {
    if (coordinator_) {
        coordinator_->updateLiveNotesWidget();
    }
}

void CoordinatorMeetingPaneBackend::resetLiveMeetingState() {
    if (coordinator_) {
        coordinator_->resetLiveMeetingState();
    }
}

void CoordinatorMeetingPaneBackend::startMeetingRecording(Done done) {
    if (coordinator_) {
        coordinator_->startMeetingRecording(std::nullopt, ignoringFailure(std::move(done)));
    }
}

void CoordinatorMeetingPaneBackend::pauseMeetingRecording(Done done) {
    if (coordinator_) {
        coordinator_->pauseMeetingRecording(std::nullopt, ignoringFailure(std::move(done)));
    }
}

void CoordinatorMeetingPaneBackend::resumeMeetingRecording(Done done) {
    if (coordinator_) {
        coordinator_->resumeMeetingRecording(ignoringFailure(std::move(done)));
    }
}

void CoordinatorMeetingPaneBackend::endMeeting(Done done) {
    if (coordinator_) {
        coordinator_->endMeeting(std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::renameMeeting(const std::string& sessionID, const std::string& title,
                                                  Done done) {
    if (coordinator_) {
        coordinator_->renameMeeting(sessionID, title, std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::deleteMeetings(const std::vector<std::string>& noteIDs,
                                                   const std::vector<std::string>& pipelineIDs, Done done) {
    if (coordinator_) {
        coordinator_->deleteMeetings(noteIDs, pipelineIDs, std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::loadMeetingTranscript(
    const std::string& sessionID, std::function<void(std::vector<MeetingTranscriptEntry>)> reply) {
    if (coordinator_) {
        coordinator_->loadMeetingTranscript(
            sessionID, [reply = std::move(reply)](Outcome<std::vector<MeetingTranscriptEntry>> loaded) {
                reply(loaded.ok() ? std::move(loaded.value()) : std::vector<MeetingTranscriptEntry>{});
            });
    }
}

void CoordinatorMeetingPaneBackend::saveMeetingNotesMarkdown(const std::vector<std::string>& noteIDs,
                                                             const std::string& markdown, Done done) {
    if (coordinator_) {
        coordinator_->saveMeetingNotesMarkdown(noteIDs, markdown, std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::saveMeetingSummary(const std::vector<std::string>& noteIDs,
                                                       const std::string& summary, Done done) {
    if (coordinator_) {
        coordinator_->saveMeetingSummary(noteIDs, summary, std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::updateMeetingNoteStructured(
    const std::string& noteID, const std::vector<std::string>& decisions,
    const std::vector<std::string>& people, const std::vector<nlohmann::json>& actionItems, Done done) {
    if (coordinator_) {
        coordinator_->updateMeetingNoteStructured(noteID, decisions, people, actionItems, std::move(done));
    }
}

void CoordinatorMeetingPaneBackend::reembedMeetingNotes(const std::vector<std::string>& noteIDs) {
    if (coordinator_) {
        coordinator_->reembedMeetingNotes(noteIDs);
    }
}

} // namespace kelvor::app
