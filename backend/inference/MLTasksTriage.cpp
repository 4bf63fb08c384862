#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"

namespace kelvor {

std::string_view ProcessEventResult::rawValue(Action action) noexcept {
    return action == Action::update ? "update" : "skip";
}

std::optional<ProcessEventResult::Action> ProcessEventResult::actionFromRaw(std::string_view raw) noexcept {
    if (raw == "skip") {
        return Action::skip;
    }
    if (raw == "update") {
        return Action::update;
    }
    return std::nullopt;
}

ProcessEventResult MLTasks::parseProcessEventReply(std::string_view content) {
    const auto reply = mltasks_detail::replyObject(content, "ml task failed: process_event_for_batch parse");
    if (!reply) {
        return {};
    }
    const nlohmann::json& value = *reply;
    ProcessEventResult result;
    if (const auto it = value.find("action"); it != value.end() && it->is_string() && *it == "update") {
        result.action = ProcessEventResult::Action::update;
    }
    if (const auto it = value.find("new_content"); it != value.end() && it->is_string()) {
        if (auto text = it->get<std::string>(); !text.empty()) {
            result.newContent = std::move(text);
        }
    }
    return result;
}

} // namespace kelvor

namespace kelvor {

ProcessEventResult MLTasks::processEventForBatch(LLMBackend& backend, const EventInput& event,
                                                 const std::string& runningSummary,
                                                 const std::string& upcomingDay, std::stop_token stop) {
    // A failed call is not a "skip": the event must be triaged again later.
    return parseProcessEventReply(mltasks_detail::generateOrLogAndRethrow(
        backend, "process_event_for_batch", processEventPrompt(event, runningSummary, upcomingDay), 0.0, 1024,
        std::move(stop)));
}

} // namespace kelvor
