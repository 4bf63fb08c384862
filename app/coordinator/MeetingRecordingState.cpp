#include "coordinator/MeetingRecordingState.h"

namespace kelvor::app {

std::optional<MeetingRecordingState> meetingRecordingTransition(MeetingRecordingState from,
                                                                MeetingRecordingEvent event) {
    using S = MeetingRecordingState;
    using E = MeetingRecordingEvent;
    const auto from_ = [&](S required, S to) -> std::optional<S> {
        return from == required ? std::optional<S>(to) : std::nullopt;
    };
    switch (event) {
    case E::startBegins:
        return from_(S::idle, S::starting);
    case E::captureStarted:
        return from_(S::starting, S::recording);
    case E::startFailed:
        return from_(S::starting, S::idle);
    case E::pauseBegins:
        return from_(S::recording, S::stopping);
    case E::pauseFinished:
        return from_(S::stopping, S::paused);
    case E::stopFailed:
        return from_(S::stopping, S::stopping);
    case E::pauseWithoutSession:
        return from_(S::recording, S::paused);
    case E::resumeBegins:
        return from_(S::paused, S::starting);
    case E::resumeFailed:
        return from_(S::starting, S::paused);
    case E::reset:
        return S::idle;
    }
    return std::nullopt;
}

std::string_view meetingRecordingStateName(MeetingRecordingState state) {
    switch (state) {
    case MeetingRecordingState::idle:
        return "idle";
    case MeetingRecordingState::starting:
        return "starting";
    case MeetingRecordingState::recording:
        return "recording";
    case MeetingRecordingState::stopping:
        return "stopping";
    case MeetingRecordingState::paused:
        return "paused";
    }
    return "idle";
}

} // namespace kelvor::app
