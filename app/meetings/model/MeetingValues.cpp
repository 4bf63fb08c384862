#include "meetings/model/MeetingValues.h"

#include "util/Text.h"

#include <algorithm>
#include <unordered_set>

namespace kelvor::app {
namespace {

std::vector<std::string> uniqueConcatenation(const std::vector<MeetingNoteItem>& segments,
                                             std::vector<std::string> MeetingNoteItem::*list) {
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    for (const MeetingNoteItem& segment : segments) {
        for (const std::string& value : segment.*list) {
            if (seen.insert(value).second) {
                result.push_back(value);
            }
        }
    }
    return result;
}

} // namespace

std::string MeetingGroup::title() const {
    if (liveTitleOverride) {
        std::string live = trimmed(*liveTitleOverride);
        if (!live.empty()) {
            return live;
        }
    }
    if (!segments.empty()) {
        return segments.front().title;
    }
    if (!inFlightPipelines.empty()) {
        std::string pipelineTitle = trimmed(inFlightPipelines.front().rawTitle);
        if (!pipelineTitle.empty()) {
            return pipelineTitle;
        }
    }
    return untitledMeetingTitle;
}

std::string MeetingGroup::rawTitle() const {
    if (liveTitleOverride) {
        return trimmed(*liveTitleOverride);
    }
    if (!segments.empty() && !segments.front().rawTitle.empty()) {
        return segments.front().rawTitle;
    }
    if (!inFlightPipelines.empty()) {
        return inFlightPipelines.front().rawTitle;
    }
    return {};
}

std::string MeetingGroup::notesMarkdown() const {
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (!trimmedView(it->notesMarkdown).empty()) {
            return it->notesMarkdown;
        }
    }
    return {};
}

std::vector<std::string> MeetingGroup::participants() const {
    return uniqueConcatenation(segments, &MeetingNoteItem::participants);
}

std::vector<std::string> MeetingGroup::keyDecisions() const {
    return uniqueConcatenation(segments, &MeetingNoteItem::keyDecisions);
}

std::vector<MeetingNoteItem::ActionItem> MeetingGroup::actionItems() const {
    std::vector<MeetingNoteItem::ActionItem> items;
    for (const MeetingNoteItem& segment : segments) {
        items.insert(items.end(), segment.actionItems.begin(), segment.actionItems.end());
    }
    return items;
}

std::string MeetingGroup::combinedSummary() const {
    std::string joined;
    for (const MeetingNoteItem& segment : segments) {
        const std::string_view summary = trimmedView(segment.summary);
        if (summary.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += "\n\n";
        }
        joined += summary;
    }
    return joined;
}

std::string MeetingGroup::previewText() const {
    std::string preview = trimmed(summaryPreview);
    return preview.empty() ? combinedSummary() : preview;
}

MeetingDate MeetingGroup::startedAt() const {
    std::optional<MeetingDate> earliest;
    const auto consider = [&](MeetingDate date) {
        if (!earliest || date < *earliest) {
            earliest = date;
        }
    };
    for (const MeetingNoteItem& segment : segments) {
        consider(segment.startedAt);
    }
    for (const InFlightMeetingPipeline& pipeline : inFlightPipelines) {
        consider(pipeline.startedAt);
    }
    return earliest.value_or(std::chrono::system_clock::now());
}

std::string MeetingGroup::platform() const {
    for (const MeetingNoteItem& segment : segments) {
        if (!segment.platform.empty()) {
            return segment.platform;
        }
    }
    return {};
}

bool MeetingGroup::processingFailed() const {
    return phase.kind() == MeetingListPhase::Case::processing && !inFlightPipelines.empty() &&
           std::ranges::all_of(inFlightPipelines, [](const InFlightMeetingPipeline& pipeline) {
               return pipeline.status == "failed";
           });
}

} // namespace kelvor::app
