#pragma once

#include "meetings/model/MeetingValues.h"
#include "store/MeetingRecords.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// The coordinator's live-meeting values a reload reads once, before it fetches.
struct MeetingLiveSnapshot {
    std::optional<std::string> meetingSessionID;
    MeetingRecordingState meetingRecording = MeetingRecordingState::idle;
    std::string meetingTitle;
    std::optional<std::string> activeMeetingPipelineID;
    std::string liveSummary;
    std::map<std::string, std::string> processingSummaries;
};

// Stored records into the list's values: pure functions of their inputs,
// safe from any thread; none fails on data of the wrong shape (the list or
// item concerned is empty or skipped). `now` stands in for a start that
// does not parse.
namespace MeetingGrouping {

MeetingNoteItem makeMeetingNoteItem(const MeetingNote& note, MeetingDate now);
InFlightMeetingPipeline makeInFlightMeetingPipeline(const MeetingPipeline& pipeline, MeetingDate now);

// Groups by session key in display order: live, processing, ready; newest
// first within each; ties keep the order their keys were first seen.
std::vector<MeetingGroup> buildMeetingGroups(const std::vector<MeetingNoteItem>& notes,
                                             const std::vector<MeetingPipeline>& pipelines,
                                             const MeetingLiveSnapshot& live, MeetingDate now);

MeetingListPhase meetingListPhase(const std::string& groupKey,
                                  const std::vector<InFlightMeetingPipeline>& pipelines,
                                  const std::optional<std::string>& liveSessionKey,
                                  MeetingRecordingState recording);

std::string meetingSummaryPreview(const std::vector<MeetingNoteItem>& segments,
                                  const std::vector<InFlightMeetingPipeline>& pipelines,
                                  const std::optional<std::string>& activePipelineID,
                                  const std::string& liveSummary,
                                  const std::map<std::string, std::string>& processingSummaries);

// A structured value's texts (strings, or named elements' first text).
std::vector<std::string> meetingStringList(const nlohmann::json* value);
std::optional<std::string> meetingText(const nlohmann::json& element);
std::vector<MeetingNoteItem::ActionItem> meetingActionItemList(const nlohmann::json* value,
                                                               const std::string& noteID);

} // namespace MeetingGrouping
} // namespace kelvor::app
