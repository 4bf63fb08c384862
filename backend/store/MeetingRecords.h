#pragma once

#include "store/SQLValue.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelvor {

// One row of meeting_pipeline: a meeting being recorded, transcribed or summarised.
struct MeetingPipeline {
    std::string id;
    std::optional<std::string> title;
    std::string startedAt;
    std::optional<std::string> endedAt;
    std::string status;
    std::optional<std::string> sourceApp;
    std::optional<std::string> calendarEventID;
    nlohmann::json metadata = nlohmann::json::object();
    std::optional<std::string> rollingSummary;
    std::optional<std::string> lastError;
    std::string createdAt;
    std::string updatedAt;

    static MeetingPipeline fromRow(const Row& row);
    friend bool operator==(const MeetingPipeline&, const MeetingPipeline&) = default;
};

// One row of meeting_notes: a finalised meeting.
struct MeetingNote {
    std::string id;
    std::optional<std::string> title;
    std::string startedAt;
    std::string endedAt;
    std::string summary;
    nlohmann::json structured = nlohmann::json::object();
    std::optional<std::string> modelID;
    std::optional<std::string> sourceApp;
    std::optional<std::string> calendarEventID;
    nlohmann::json metadata = nlohmann::json::object();
    std::string createdAt;

    static MeetingNote fromRow(const Row& row);
    friend bool operator==(const MeetingNote&, const MeetingNote&) = default;
};

// One result of the meeting-note search (vector only).
struct MeetingNoteSearchHit {
    MeetingNote note;
    double distance = 0.0;
    std::int64_t vecRank = 0;

    friend bool operator==(const MeetingNoteSearchHit&, const MeetingNoteSearchHit&) = default;
};

// One row of meeting_audio_chunks: an audio file waiting for transcription.
struct MeetingAudioChunk {
    std::int64_t id = 0;
    std::string pipelineID;
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string path;
    std::string status;
    std::optional<std::string> claimedAt;
    std::int64_t attemptCount = 0;
    std::optional<std::string> error;

    static MeetingAudioChunk fromRow(const Row& row);
    friend bool operator==(const MeetingAudioChunk&, const MeetingAudioChunk&) = default;
};

// One row of meeting_transcript_segments: transient transcript of a pipeline.
struct MeetingTranscriptSegment {
    std::int64_t id = 0;
    std::string pipelineID;
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string text;
    std::string status;
    std::optional<double> energyDBFS;
    std::optional<std::string> modelID;

    static MeetingTranscriptSegment fromRow(const Row& row);
    friend bool operator==(const MeetingTranscriptSegment&, const MeetingTranscriptSegment&) = default;
};

// One row of meeting_transcript: a line of a finalised meeting's transcript.
struct MeetingTranscriptLine {
    std::int64_t id = 0;
    std::string meetingID;
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string text;
    std::optional<std::int64_t> speaker;

    static MeetingTranscriptLine fromRow(const Row& row);
    friend bool operator==(const MeetingTranscriptLine&, const MeetingTranscriptLine&) = default;
};

// Keys of the metadata objects of meeting pipelines and notes.
namespace MeetingMetadataKey {
inline constexpr const char* sessionID = "session_id";
inline constexpr const char* segmentIndex = "segment_index";
inline constexpr const char* sourceApp = "source_app";
inline constexpr const char* notesMarkdown = "notes_md";
} // namespace MeetingMetadataKey

} // namespace kelvor
