#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kelvor {

// One finished chunk file of a recording. The capture side names its lanes
// "microphone" and "system_audio"; before a chunk is registered its lane
// becomes "me" or "them" (validated()).
struct MeetingCaptureChunk {
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string path;

    // "me" for "me", "microphone", "mic"; "them" for "them", "system",
    // "system_audio"; compared trimmed and in lower case. Throws
    // MeetingCaptureError::invalidLane with the lane as given.
    static std::string normalizedLane(const std::string& lane);
    // The chunk with its lane normalised and its path trimmed. Throws
    // MeetingCaptureError (invalidLane, invalidChunkTimes, emptyPath, in that order).
    [[nodiscard]] MeetingCaptureChunk validated() const;

    friend bool operator==(const MeetingCaptureChunk&, const MeetingCaptureChunk&) = default;
};

// Keys "lane", "start_ms", "end_ms", "path".
void to_json(nlohmann::json& json, const MeetingCaptureChunk& chunk);
void from_json(const nlohmann::json& json, MeetingCaptureChunk& chunk);

} // namespace kelvor
