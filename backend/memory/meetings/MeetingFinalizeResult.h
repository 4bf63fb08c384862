#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvor {

// What a meeting finalisation reports: the note written, or why not. Shared by
// the start-up catch-up and the rolling summariser that finalises.
struct MeetingFinalizeResult {
    std::string pipelineID;
    bool finalized = false;
    std::optional<std::string> meetingID;
    std::int64_t segmentsFolded = 0;
    std::optional<std::string> reason;

    friend bool operator==(const MeetingFinalizeResult&, const MeetingFinalizeResult&) = default;
};

} // namespace kelvor
