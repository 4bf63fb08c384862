#pragma once

#include <optional>
#include <string_view>

namespace kelvor::app {

// The live meeting's recording state, in the order the record control knows them.
enum class MeetingRecordingState { idle, starting, recording, stopping, paused };

// What happens to the recording; each is allowed only from some states.
enum class MeetingRecordingEvent {
    startBegins,         // idle: a pipeline is being created and its capture started
    captureStarted,      // starting
    startFailed,         // starting, during a first start
    pauseBegins,         // recording
    pauseFinished,       // stopping: capture stopped, notes stored, summary refreshed
    stopFailed,          // stopping
    pauseWithoutSession, // recording, with no session or pipeline to stop
    resumeBegins,        // paused
    resumeFailed,        // starting, during a resume
    reset                // any
};

// The state after `event`, or none when the event does not apply in `from`.
std::optional<MeetingRecordingState> meetingRecordingTransition(MeetingRecordingState from,
                                                                MeetingRecordingEvent event);

std::string_view meetingRecordingStateName(MeetingRecordingState state);

} // namespace kelvor::app
