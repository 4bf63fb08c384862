#include "coordinator/BackendCoordinator.h"
#include "platform/ApplicationState.h"
#include "platform/NotificationCenter.h"

namespace kelvor::app {

void BackendCoordinator::setPendingCallPrompt(std::optional<DetectedCall> call) {
    pendingCallPrompt_ = std::move(call);
    emit pendingCallPromptChanged();
}

void BackendCoordinator::handleDetectedCall(const std::optional<DetectedCall>& call) {
    if (!call) {
        setPendingCallPrompt(std::nullopt);
        dismissedCallBundleID_.reset();
        env_.callPrompt->fadeOut();
        return;
    }
    if (meetingRecording_ != MeetingRecordingState::idle || meetingSessionID_) {
        return;
    }
    if (dismissedCallBundleID_ && *dismissedCallBundleID_ == call->bundleID) {
        return;
    }
    setPendingCallPrompt(call);
    const QPointer<BackendCoordinator> self(this);
    env_.callPrompt->show(
        *call,
        [self] {
            if (self) {
                self->acceptCallPrompt();
            }
        },
        [self] {
            if (self) {
                self->dismissCallPrompt();
            }
        });
}

void BackendCoordinator::acceptCallPrompt() {
    env_.notifications->post(NotificationCenter::openMeetingNotes);
    later([this] { recordDetectedCall(); });
}

void BackendCoordinator::recordDetectedCall(std::function<void()> done) {
    if (!pendingCallPrompt_) {
        if (done) {
            later(std::move(done));
        }
        return;
    }
    const DetectedCall call = *pendingCallPrompt_;
    setPendingCallPrompt(std::nullopt);
    env_.callPrompt->fadeOut();
    // A failed start shows through meetingRecordingError; nothing to report here.
    startMeetingRecording(call.appName, Reply<>([done](const Outcome<>&) {
                              if (done) {
                                  done();
                              }
                          }));
}

void BackendCoordinator::dismissCallPrompt() {
    dismissedCallBundleID_ =
        pendingCallPrompt_ ? std::optional<std::string>(pendingCallPrompt_->bundleID) : std::nullopt;
    setPendingCallPrompt(std::nullopt);
    env_.callPrompt->fadeOut();
}

void BackendCoordinator::setLiveWorkspaceVisible(bool visible) {
    isLiveWorkspaceVisible_ = visible;
    emit isLiveWorkspaceVisibleChanged();
    updateLiveNotesWidget();
}

void BackendCoordinator::setMeetingNotesPaneVisible(bool visible) {
    isMeetingNotesPaneVisible_ = visible;
    emit isMeetingNotesPaneVisibleChanged();
    updateLiveNotesWidget();
}

void BackendCoordinator::updateLiveNotesWidget() {
    const bool wanted = meetingSessionID_.has_value() && !meetingFinalizing_;
    const bool workspaceOnScreen = isLiveWorkspaceVisible_ && isMeetingNotesPaneVisible_;
    const bool show = workspaceOnScreen ? wanted && !env_.applicationState->isActive() : wanted;
    LiveNotesPanel& widget = *env_.liveNotesWidget;
    if (show) {
        widget.show(*this);
        return;
    }
    if (widget.isPanelVisible()) {
        widget.collapse();
        widget.orderOut();
    }
}

} // namespace kelvor::app
