#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"
#include "util/Text.h"

#include <cstdint>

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

namespace kelvor {

namespace {

std::string streamSummary(LLMBackend& backend, std::string_view task, const std::string& prompt,
                          double temperature, std::int64_t maxTokens, const std::string& fallback,
                          const MeetingPartialHandler& onPartial, const std::string& pipelineID,
                          std::stop_token stop) {
    std::string accumulated;
    try {
        mltasks_detail::streamContent(
            backend, prompt, temperature, maxTokens,
            [&](const std::string& piece) {
                accumulated += piece;
                if (onPartial) {
                    onPartial(pipelineID, accumulated, false);
                }
            },
            std::move(stop));
    } catch (...) {
        mltasks_detail::rethrowIfCancelled();
        mltasks_detail::logTaskFailed(task);
        throw;
    }
    auto result = trimmed(accumulated);
    return result.empty() ? fallback : result;
}

} // namespace

std::string MLTasks::updateRollingMeetingSummary(LLMBackend& backend, const std::string& runningNotes,
                                                 const std::string& newTranscript,
                                                 const std::string& userProfile, std::stop_token stop) {
    const auto notes = trimmed(runningNotes);
    std::string content;
    try {
        content = mltasks_detail::generateContent(
            backend, rollingSummaryPrompt(notes, newTranscript, userProfile), 0.2, 2048, std::move(stop));
    } catch (...) {
        mltasks_detail::rethrowIfCancelled();
        mltasks_detail::logTaskFailed("update_rolling_meeting_summary");
        throw;
    }
    auto result = trimmed(content);
    return result.empty() ? notes : result;
}

std::string MLTasks::streamRollingMeetingSummary(LLMBackend& backend, const std::string& runningNotes,
                                                 const std::string& newTranscript,
                                                 const std::string& userProfile,
                                                 const MeetingPartialHandler& onPartial,
                                                 const std::string& pipelineID, std::stop_token stop) {
    const auto notes = trimmed(runningNotes);
    return streamSummary(backend, "stream_rolling_meeting_summary",
                         rollingSummaryPrompt(notes, newTranscript, userProfile), 0.2, 2048, notes, onPartial,
                         pipelineID, std::move(stop));
}

std::string MLTasks::streamFinalizeMeetingSummary(LLMBackend& backend, const std::string& rollingNotes,
                                                  const std::string& finalTranscript,
                                                  const std::string& userProfile,
                                                  const std::optional<std::string>& userNotes,
                                                  const MeetingPartialHandler& onPartial,
                                                  const std::string& pipelineID, std::stop_token stop) {
    const auto notes = trimmed(rollingNotes);
    return streamSummary(backend, "stream_finalize_meeting_summary",
                         finalizeMeetingSummaryPrompt(notes, finalTranscript, userNotes, userProfile), 0.3,
                         4096, notes, onPartial, pipelineID, std::move(stop));
}

} // namespace kelvor
