#include "meetings/model/MeetingGrouping.h"

#include "coordinator/TranscriptAssembly.h"
#include "inference/ChatTimestamp.h"
#include "util/Text.h"

#include <algorithm>
#include <unordered_map>

namespace kelvor::app::MeetingGrouping {
namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(key);
    return found != object.end() ? &*found : nullptr;
}

std::string trimmedString(const nlohmann::json* value) {
    return value != nullptr && value->is_string() ? trimmed(value->get_ref<const std::string&>())
                                                  : std::string();
}

std::string trimmedOptional(const std::optional<std::string>& text) {
    return text ? trimmed(*text) : std::string();
}

std::optional<MeetingNoteItem::ActionItem> actionItem(const nlohmann::json& element, std::string id) {
    if (element.is_string()) {
        std::string task = trimmed(element.get_ref<const std::string&>());
        if (task.empty()) {
            return std::nullopt;
        }
        return MeetingNoteItem::ActionItem{std::move(id), std::move(task), {}, false};
    }
    if (!element.is_object()) {
        return std::nullopt;
    }
    std::string task = trimmedString(member(element, "task"));
    std::string owner = trimmedString(member(element, "owner"));
    const nlohmann::json* done = member(element, "done");
    const bool isDone = done != nullptr && done->is_boolean() && done->get<bool>();
    if (task.empty()) {
        if (owner.empty()) {
            return std::nullopt;
        }
        task = std::exchange(owner, std::string());
    }
    return MeetingNoteItem::ActionItem{std::move(id), std::move(task), std::move(owner), isDone};
}

template <class T> void sortBySegment(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const T& a, const T& b) { return a.segmentIndex < b.segmentIndex; });
}

} // namespace

std::optional<std::string> meetingText(const nlohmann::json& element) {
    if (element.is_string()) {
        std::string text = trimmed(element.get_ref<const std::string&>());
        return text.empty() ? std::nullopt : std::optional(std::move(text));
    }
    if (element.is_object()) {
        for (const char* key : {"name", "text", "decision", "title"}) {
            std::string text = trimmedString(member(element, key));
            if (!text.empty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> meetingStringList(const nlohmann::json* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) {
        return texts;
    }
    for (const nlohmann::json& element : *value) {
        if (std::optional<std::string> text = meetingText(element)) {
            texts.push_back(std::move(*text));
        }
    }
    return texts;
}

std::vector<MeetingNoteItem::ActionItem> meetingActionItemList(const nlohmann::json* value,
                                                               const std::string& noteID) {
    std::vector<MeetingNoteItem::ActionItem> items;
    if (value == nullptr || !value->is_array()) {
        return items;
    }
    std::size_t position = 0;
    for (const nlohmann::json& element : *value) {
        if (auto item = actionItem(element, noteID + "-action-" + std::to_string(position))) {
            items.push_back(std::move(*item));
        }
        ++position;
    }
    return items;
}

MeetingNoteItem makeMeetingNoteItem(const MeetingNote& note, MeetingDate now) {
    MeetingNoteItem item;
    item.id = note.id;
    item.rawTitle = trimmedOptional(note.title);
    item.title = item.rawTitle.empty() ? std::string(untitledMeetingTitle) : item.rawTitle;
    item.startedAt = ChatTimestamp::parse(note.startedAt).value_or(now);
    if (const auto ended = ChatTimestamp::parse(note.endedAt)) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(*ended - item.startedAt).count();
        item.durationMinutes = std::max<std::int64_t>(0, seconds / 60);
    }
    item.platform = trimmedOptional(note.sourceApp);
    item.summary = trimmed(note.summary);
    item.keyDecisions = meetingStringList(member(note.structured, "decisions"));
    item.participants = meetingStringList(member(note.structured, "people"));
    item.actionItems = meetingActionItemList(member(note.structured, "action_items"), note.id);
    const nlohmann::json* session = member(note.metadata, MeetingMetadataKey::sessionID);
    item.sessionID = session != nullptr && session->is_string() ? session->get<std::string>() : note.id;
    item.segmentIndex = TranscriptAssembly::meetingSegmentIndex(note.metadata);
    const nlohmann::json* notes = member(note.metadata, MeetingMetadataKey::notesMarkdown);
    item.notesMarkdown = notes != nullptr && notes->is_string() ? notes->get<std::string>() : std::string();
    return item;
}

InFlightMeetingPipeline makeInFlightMeetingPipeline(const MeetingPipeline& pipeline, MeetingDate now) {
    return InFlightMeetingPipeline{
        .id = pipeline.id,
        .segmentIndex = TranscriptAssembly::meetingSegmentIndex(pipeline.metadata),
        .status = pipeline.status,
        .rollingSummary = trimmedOptional(pipeline.rollingSummary),
        .startedAt = ChatTimestamp::parse(pipeline.startedAt).value_or(now),
        .rawTitle = trimmedOptional(pipeline.title),
    };
}

MeetingListPhase meetingListPhase(const std::string& groupKey,
                                  const std::vector<InFlightMeetingPipeline>& pipelines,
                                  const std::optional<std::string>& liveSessionKey,
                                  MeetingRecordingState recording) {
    if (liveSessionKey && *liveSessionKey == groupKey && recording != MeetingRecordingState::idle) {
        return MeetingListPhase::live(recording);
    }
    if (pipelines.empty()) {
        return MeetingListPhase::ready();
    }
    const auto any = [&](const char* status) {
        return std::any_of(pipelines.begin(), pipelines.end(),
                           [&](const InFlightMeetingPipeline& p) { return p.status == status; });
    };
    if (any("summarizing")) {
        return MeetingListPhase::processing(MeetingProcessingStatus::summarizing);
    }
    if (any("transcribing")) {
        return MeetingListPhase::processing(MeetingProcessingStatus::transcribing);
    }
    return MeetingListPhase::processing(MeetingProcessingStatus::waiting);
}

std::string meetingSummaryPreview(const std::vector<MeetingNoteItem>& segments,
                                  const std::vector<InFlightMeetingPipeline>& pipelines,
                                  const std::optional<std::string>& activePipelineID,
                                  const std::string& liveSummary,
                                  const std::map<std::string, std::string>& processingSummaries) {
    std::vector<std::string> parts;
    for (const MeetingNoteItem& segment : segments) {
        std::string summary = trimmed(segment.summary);
        if (!summary.empty()) {
            parts.push_back(std::move(summary));
        }
    }
    for (const InFlightMeetingPipeline& pipeline : pipelines) {
        std::string candidate;
        if (activePipelineID && *activePipelineID == pipeline.id) {
            candidate = trimmed(liveSummary);
        } else if (const auto found = processingSummaries.find(pipeline.id);
                   found != processingSummaries.end()) {
            candidate = trimmed(found->second);
        }
        if (candidate.empty()) {
            candidate = pipeline.rollingSummary;
        }
        if (!candidate.empty()) {
            parts.push_back(std::move(candidate));
        }
    }
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) {
            joined += "\n\n";
        }
        joined += part;
    }
    return joined;
}

std::vector<MeetingGroup> buildMeetingGroups(const std::vector<MeetingNoteItem>& notes,
                                             const std::vector<MeetingPipeline>& pipelines,
                                             const MeetingLiveSnapshot& live, MeetingDate now) {
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::vector<MeetingNoteItem>> notesByKey;
    std::unordered_map<std::string, std::vector<InFlightMeetingPipeline>> pipelinesByKey;
    for (const MeetingNoteItem& note : notes) {
        auto [slot, inserted] = notesByKey.try_emplace(note.sessionID);
        if (inserted) {
            keys.push_back(note.sessionID);
        }
        slot->second.push_back(note);
    }
    for (const MeetingPipeline& record : pipelines) {
        std::string key = TranscriptAssembly::meetingSessionKey(record.metadata, record.id);
        if (!notesByKey.contains(key) && !pipelinesByKey.contains(key)) {
            keys.push_back(key);
        }
        pipelinesByKey[key].push_back(makeInFlightMeetingPipeline(record, now));
    }

    struct Keyed {
        MeetingGroup group;
        MeetingDate startedAt;
    };
    std::vector<Keyed> built;
    built.reserve(keys.size());
    for (const std::string& key : keys) {
        MeetingGroup group;
        group.id = key;
        if (auto found = notesByKey.find(key); found != notesByKey.end()) {
            group.segments = std::move(found->second);
            sortBySegment(group.segments);
        }
        if (auto found = pipelinesByKey.find(key); found != pipelinesByKey.end()) {
            group.inFlightPipelines = std::move(found->second);
            sortBySegment(group.inFlightPipelines);
        }
        group.phase =
            meetingListPhase(key, group.inFlightPipelines, live.meetingSessionID, live.meetingRecording);
        if (live.meetingSessionID && *live.meetingSessionID == key) {
            group.liveTitleOverride = live.meetingTitle;
        }
        group.summaryPreview =
            meetingSummaryPreview(group.segments, group.inFlightPipelines, live.activeMeetingPipelineID,
                                  live.liveSummary, live.processingSummaries);
        // Every group here has a segment or a pipeline, so its start is known.
        const MeetingDate startedAt = group.startedAt();
        built.push_back({std::move(group), startedAt});
    }
    std::stable_sort(built.begin(), built.end(), [](const Keyed& a, const Keyed& b) {
        if (a.group.phase.rank() != b.group.phase.rank()) {
            return a.group.phase.rank() < b.group.phase.rank();
        }
        return a.startedAt > b.startedAt;
    });
    std::vector<MeetingGroup> groups;
    groups.reserve(built.size());
    for (Keyed& keyed : built) {
        groups.push_back(std::move(keyed.group));
    }
    return groups;
}

} // namespace kelvor::app::MeetingGrouping
