#pragma once

#include "coordinator/MeetingRecordingState.h"
#include "util/Uuid.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// The meeting values of the meetings screens: plain values, compared member
// by member, safe to copy between threads. Every derived property is computed
// afresh on each call; nothing is cached.

using MeetingDate = std::chrono::system_clock::time_point;

inline constexpr const char* untitledMeetingTitle = "Untitled meeting";

// One stored meeting note (a finished recording segment) as the list shows it.
struct MeetingNoteItem {
    struct ActionItem {
        std::string id; // the note's id, "-action-", the position in the stored array
        std::string task;
        std::string owner;
        bool done = false;
        friend bool operator==(const ActionItem&, const ActionItem&) = default;
    };

    std::string id;
    std::string title;    // rawTitle, or "Untitled meeting"; never empty
    std::string rawTitle; // trimmed; empty when the note has none
    MeetingDate startedAt;
    std::int64_t durationMinutes = 0;
    std::string platform;
    std::vector<std::string> participants;
    std::string summary;
    std::vector<std::string> keyDecisions;
    std::vector<ActionItem> actionItems;
    std::string sessionID;
    std::int64_t segmentIndex = 0;
    std::string notesMarkdown;

    friend bool operator==(const MeetingNoteItem&, const MeetingNoteItem&) = default;
};

// A pipeline of a session that is not yet a stored note.
struct InFlightMeetingPipeline {
    std::string id;
    std::int64_t segmentIndex = 0;
    std::string status; // as stored: "recording", "stopped", "transcribing", "summarizing", "failed"
    std::string rollingSummary;
    MeetingDate startedAt;
    std::string rawTitle;

    friend bool operator==(const InFlightMeetingPipeline&, const InFlightMeetingPipeline&) = default;
};

enum class MeetingProcessingStatus { transcribing, summarizing, waiting };

// Live (with the recording state), processing (with its status) or ready.
// Equal when the case and its payload are.
class MeetingListPhase {
public:
    enum class Case { live, processing, ready };

    static MeetingListPhase live(MeetingRecordingState state) { return {Case::live, state, {}}; }
    static MeetingListPhase processing(MeetingProcessingStatus status) {
        return {Case::processing, {}, status};
    }
    static MeetingListPhase ready() { return {Case::ready, {}, {}}; }

    [[nodiscard]] Case kind() const { return case_; }
    // The payloads; meaningful only for their own case.
    [[nodiscard]] MeetingRecordingState recordingState() const { return recording_; }
    [[nodiscard]] MeetingProcessingStatus processingStatus() const { return processing_; }
    // live 0, processing 1, ready 2: the list's order.
    [[nodiscard]] int rank() const { return static_cast<int>(case_); }

    friend bool operator==(const MeetingListPhase& a, const MeetingListPhase& b) {
        if (a.case_ != b.case_) {
            return false;
        }
        switch (a.case_) {
        case Case::live:
            return a.recording_ == b.recording_;
        case Case::processing:
            return a.processing_ == b.processing_;
        case Case::ready:
            return true;
        }
        return true;
    }

private:
    MeetingListPhase(Case c, MeetingRecordingState recording, MeetingProcessingStatus processing)
        : case_(c), recording_(recording), processing_(processing) {}

    Case case_ = Case::ready;
    MeetingRecordingState recording_ = MeetingRecordingState::idle;
    MeetingProcessingStatus processing_ = MeetingProcessingStatus::waiting;
};

// One recording session as one entry of the list.
struct MeetingGroup {
    std::string id;                                         // the session key
    std::vector<MeetingNoteItem> segments;                  // ascending segmentIndex
    std::vector<InFlightMeetingPipeline> inFlightPipelines; // ascending segmentIndex
    MeetingListPhase phase = MeetingListPhase::ready();
    std::string summaryPreview;
    std::optional<std::string> liveTitleOverride;

    friend bool operator==(const MeetingGroup&, const MeetingGroup&) = default;

    // The display title: the live title, the first segment's, the first
    // pipeline's, else "Untitled meeting"; never empty.
    [[nodiscard]] std::string title() const;
    // The title field's first text (may be empty).
    [[nodiscard]] std::string rawTitle() const;
    // The latest segment's notes that are not blank, as stored.
    [[nodiscard]] std::string notesMarkdown() const;
    // Concatenated in segment order, exact duplicates dropped.
    [[nodiscard]] std::vector<std::string> participants() const;
    [[nodiscard]] std::vector<std::string> keyDecisions() const;
    [[nodiscard]] std::vector<MeetingNoteItem::ActionItem> actionItems() const;
    // The segments' summaries, trimmed, non-empty ones joined by a blank line.
    [[nodiscard]] std::string combinedSummary() const;
    [[nodiscard]] std::string previewText() const;
    // The earliest start of its segments and pipelines; now when it has neither.
    [[nodiscard]] MeetingDate startedAt() const;
    // The first segment's call application that is not empty.
    [[nodiscard]] std::string platform() const;
    // Processing that can no longer end: every pipeline left has failed. The
    // group stays in the list as waiting, and may be deleted like a finished one.
    [[nodiscard]] bool processingFailed() const;
};

// One editable participant or decision row of a stored meeting.
struct EditableText {
    Uuid id;
    std::string text;
    friend bool operator==(const EditableText&, const EditableText&) = default;
};

// One editable action item of a stored meeting.
struct EditableActionItem {
    Uuid id;
    std::string task;
    std::string owner;
    bool done = false;
    friend bool operator==(const EditableActionItem&, const EditableActionItem&) = default;
};

} // namespace kelvor::app
