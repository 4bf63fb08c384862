#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"

namespace kelvor {

std::string MLTasks::renderTranscriptLines(const std::vector<MeetingSegmentInput>& segments) {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const std::string_view label = segment.lane == "me"     ? std::string_view("the user")
                                       : segment.lane == "them" ? std::string_view("others")
                                                                : std::string_view(segment.lane);
        if (i > 0) {
            out += '\n';
        }
        out += "[";
        out += label;
        out += "] ";
        out += segment.text;
    }
    return out;
}

} // namespace kelvor
