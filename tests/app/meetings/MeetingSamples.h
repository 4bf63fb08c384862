#pragma once

#include "inference/ChatTimestamp.h"
#include "meetings/model/MeetingGrouping.h"
#include "store/MeetingRecords.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelvor::testing {

// Small stored records and values for the meetings screens' tests.
inline app::MeetingDate at(const char* iso) {
    return *ChatTimestamp::parse(std::string_view(iso));
}

inline MeetingNote storedNote(std::string id, std::string startedAt, std::string endedAt,
                              nlohmann::json metadata = nlohmann::json::object(),
                              nlohmann::json structured = nlohmann::json::object()) {
    MeetingNote note;
    note.id = std::move(id);
    note.startedAt = std::move(startedAt);
    note.endedAt = std::move(endedAt);
    note.metadata = std::move(metadata);
    note.structured = std::move(structured);
    return note;
}

inline MeetingPipeline storedPipeline(std::string id, std::string status, std::string startedAt,
                                      nlohmann::json metadata = nlohmann::json::object()) {
    MeetingPipeline pipeline;
    pipeline.id = std::move(id);
    pipeline.status = std::move(status);
    pipeline.startedAt = std::move(startedAt);
    pipeline.metadata = std::move(metadata);
    return pipeline;
}

inline app::MeetingNoteItem segment(std::string id, const char* startedAt, std::int64_t index = 0) {
    app::MeetingNoteItem item;
    item.id = id;
    item.title = app::untitledMeetingTitle;
    item.startedAt = at(startedAt);
    item.sessionID = std::move(id);
    item.segmentIndex = index;
    return item;
}

inline app::InFlightMeetingPipeline inFlight(std::string id, const char* startedAt, std::string status,
                                             std::string rawTitle = {}) {
    return {.id = std::move(id),
            .segmentIndex = 0,
            .status = std::move(status),
            .rollingSummary = {},
            .startedAt = at(startedAt),
            .rawTitle = std::move(rawTitle)};
}

// A finished meeting of one segment.
inline app::MeetingGroup readyMeeting(std::string id, const char* startedAt, std::string title,
                                      std::int64_t minutes = 30, std::string platform = {}) {
    app::MeetingNoteItem item = segment(id, startedAt);
    item.rawTitle = title;
    item.title = title.empty() ? std::string(app::untitledMeetingTitle) : title;
    item.durationMinutes = minutes;
    item.platform = std::move(platform);
    app::MeetingGroup group;
    group.id = std::move(id);
    group.segments = {std::move(item)};
    return group;
}

} // namespace kelvor::testing
