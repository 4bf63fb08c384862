#pragma once

#include "inference/MLTasks.h"
#include "store/MeetingRecords.h"

#include <cstdint>
#include <vector>

namespace kelvor::transcript_rows {

// The stored segments as the summary tasks read them.
inline std::vector<MeetingSegmentInput> inputs(const std::vector<MeetingTranscriptSegment>& segments) {
    std::vector<MeetingSegmentInput> out;
    out.reserve(segments.size());
    for (const auto& segment : segments) {
        out.push_back({segment.lane, segment.startMS, segment.endMS, segment.text});
    }
    return out;
}

inline std::vector<std::int64_t> ids(const std::vector<MeetingTranscriptSegment>& segments) {
    std::vector<std::int64_t> out;
    out.reserve(segments.size());
    for (const auto& segment : segments) {
        out.push_back(segment.id);
    }
    return out;
}

} // namespace kelvor::transcript_rows
