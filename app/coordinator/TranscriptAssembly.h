#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

// One transcript turn as the meetings screens show it.
struct MeetingTranscriptEntry {
    std::string id;
    bool isMe = false;
    std::string text;
    std::chrono::system_clock::time_point timestamp;
    std::optional<std::int64_t> speaker;
    friend bool operator==(const MeetingTranscriptEntry&, const MeetingTranscriptEntry&) = default;
};

// One cleaned line on its way into a turn.
struct RawTranscriptLine {
    bool isMe = false;
    std::optional<std::int64_t> speaker;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string text; // never empty
};

// Turns stored lines and live segments into speaker turns. Pure functions,
// no state; safe from any thread.
namespace TranscriptAssembly {

// Consecutive lines of one side and speaker this close (or overlapping) join one turn.
inline constexpr std::int64_t mergeGapMS = 8000;

// Whether a stored lane is the user's own microphone ("me", "microphone",
// "mic", trimmed and in any case).
bool isOwnLane(std::string_view lane);

// The line with its text cleaned of speech-model tokens; none when nothing is left.
std::optional<RawTranscriptLine> rawLine(std::string_view lane, std::int64_t startMS, std::int64_t endMS,
                                         std::string_view text, std::optional<std::int64_t> speaker);

// Ids are `prefix` + "-" + the position of the turn's first line.
std::vector<MeetingTranscriptEntry> mergeTranscriptLines(const std::vector<RawTranscriptLine>& lines,
                                                         const std::string& idPrefix,
                                                         std::chrono::system_clock::time_point start);

// "session_id" when it is a text that is not blank (trimmed); else the fallback.
std::string meetingSessionKey(const nlohmann::json& metadata, const std::string& fallback);

// "segment_index" as an integer (a real number truncated toward zero; a real
// that is not finite or out of range counts as 0); 0 when absent.
std::int64_t meetingSegmentIndex(const nlohmann::json& metadata);

} // namespace TranscriptAssembly
} // namespace kelvor::app
