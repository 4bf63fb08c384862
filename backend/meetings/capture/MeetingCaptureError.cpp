#include "meetings/capture/MeetingCaptureError.h"

#include <utility>

namespace kelvor {

MeetingCaptureError::MeetingCaptureError(Case which, std::string text, std::int64_t first,
                                         std::int64_t second, std::string lane)
    : Error(text), case_(which), first_(first), second_(second), lane_(std::move(lane)) {}

MeetingCaptureError MeetingCaptureError::invalidChunkDuration(std::int64_t value) {
    return {Case::invalidChunkDuration, "chunk duration must be positive; got " + std::to_string(value),
            value};
}
MeetingCaptureError MeetingCaptureError::invalidTotalDuration(std::int64_t value) {
    return {Case::invalidTotalDuration, "total duration must be positive; got " + std::to_string(value),
            value};
}
MeetingCaptureError MeetingCaptureError::invalidLane(std::string lane) {
    return {Case::invalidLane, "invalid meeting audio lane: " + lane, 0, 0, lane};
}
MeetingCaptureError MeetingCaptureError::invalidChunkTimes(std::int64_t startMS, std::int64_t endMS) {
    return {Case::invalidChunkTimes,
            "meeting chunk times must satisfy 0 <= start_ms < end_ms; got " + std::to_string(startMS) +
                "..<" + std::to_string(endMS),
            startMS, endMS};
}
MeetingCaptureError MeetingCaptureError::systemAudioTapFailed(std::int32_t status) {
    return {Case::systemAudioTapFailed, "system audio capture failed (status " + std::to_string(status) + ")",
            status};
}
MeetingCaptureError MeetingCaptureError::microphoneCaptureFailed(std::int32_t status) {
    return {Case::microphoneCaptureFailed,
            "microphone capture failed (status " + std::to_string(status) + ")", status};
}
MeetingCaptureError MeetingCaptureError::emptyPath() {
    return {Case::emptyPath, "meeting chunk requires a non-empty path"};
}
MeetingCaptureError MeetingCaptureError::alreadyRunning() {
    return {Case::alreadyRunning, "meeting capture is already running"};
}
MeetingCaptureError MeetingCaptureError::notRunning() {
    return {Case::notRunning, "meeting capture is not running"};
}
MeetingCaptureError MeetingCaptureError::microphoneFormatUnavailable() {
    return {Case::microphoneFormatUnavailable, "microphone input has invalid format"};
}
// Linux has no per-app grant: the user allows Kelvor in the desktop's sound settings.
MeetingCaptureError MeetingCaptureError::microphonePermissionDenied() {
    return {Case::microphonePermissionDenied,
            "microphone access denied \u2014 enable Kelvor in the desktop's sound settings, then start the "
            "meeting again"};
}
MeetingCaptureError MeetingCaptureError::systemAudioPermissionDenied() {
    return {Case::systemAudioPermissionDenied,
            "system audio recording access denied \u2014 enable Kelvor in the desktop's sound settings, then "
            "start the meeting again"};
}
MeetingCaptureError MeetingCaptureError::systemAudioFormatUnavailable() {
    return {Case::systemAudioFormatUnavailable, "system audio tap returned an unusable stream format"};
}

} // namespace kelvor
