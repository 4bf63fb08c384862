#pragma once

#include "util/Error.h"

#include <cstdint>
#include <string>

namespace kelvor {

// Every refusal of meeting capture. Equal when the case and the payloads are.
class MeetingCaptureError : public Error {
public:
    enum class Case {
        invalidChunkDuration,
        invalidTotalDuration,
        invalidLane,
        invalidChunkTimes,
        systemAudioTapFailed,
        emptyPath,
        alreadyRunning,
        notRunning,
        microphoneFormatUnavailable,
        microphonePermissionDenied,
        systemAudioPermissionDenied,
        systemAudioFormatUnavailable,
        microphoneCaptureFailed,
    };

    static MeetingCaptureError invalidChunkDuration(std::int64_t value);
    static MeetingCaptureError invalidTotalDuration(std::int64_t value);
    static MeetingCaptureError invalidLane(std::string lane);
    static MeetingCaptureError invalidChunkTimes(std::int64_t startMS, std::int64_t endMS);
    // `status` is the sound server's error code.
    static MeetingCaptureError systemAudioTapFailed(std::int32_t status);
    static MeetingCaptureError emptyPath();
    static MeetingCaptureError alreadyRunning();
    static MeetingCaptureError notRunning();
    static MeetingCaptureError microphoneFormatUnavailable();
    static MeetingCaptureError microphonePermissionDenied();
    static MeetingCaptureError systemAudioPermissionDenied();
    static MeetingCaptureError systemAudioFormatUnavailable();
    // The microphone lane ended mid-recording; `status` is the sound system's error code.
    static MeetingCaptureError microphoneCaptureFailed(std::int32_t status);

    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] std::int64_t first() const noexcept { return first_; }
    [[nodiscard]] std::int64_t second() const noexcept { return second_; }
    [[nodiscard]] const std::string& lane() const noexcept { return lane_; }

    friend bool operator==(const MeetingCaptureError& a, const MeetingCaptureError& b) {
        return a.case_ == b.case_ && a.first_ == b.first_ && a.second_ == b.second_ && a.lane_ == b.lane_;
    }

private:
    MeetingCaptureError(Case which, std::string text, std::int64_t first = 0, std::int64_t second = 0,
                        std::string lane = {});

    Case case_;
    std::int64_t first_;
    std::int64_t second_;
    std::string lane_;
};

} // namespace kelvor
