#include "inference/MLTasks.h"
#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"
#include "util/Text.h"

#include <array>
#include <utility>

namespace kelvor {

namespace {

using ListField = std::vector<nlohmann::json> MeetingNoteState::*;

constexpr std::array<std::pair<const char*, ListField>, 8> kListFields = {{
    {"decisions", &MeetingNoteState::decisions},
    {"action_items", &MeetingNoteState::actionItems},
    {"deadlines", &MeetingNoteState::deadlines},
    {"open_questions", &MeetingNoteState::openQuestions},
    {"follow_ups", &MeetingNoteState::followUps},
    {"people", &MeetingNoteState::people},
    {"organizations", &MeetingNoteState::organizations},
    {"projects", &MeetingNoteState::projects},
}};

std::optional<nlohmann::json> member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace

std::string MLTasks::noteString(const std::optional<nlohmann::json>& value) {
    if (!value || value->is_null()) {
        return {};
    }
    if (value->is_string()) {
        return trimmed(value->get_ref<const std::string&>());
    }
    return trimmed(value->dump());
}

std::vector<nlohmann::json> MLTasks::noteArray(const std::optional<nlohmann::json>& value) {
    if (!value || value->is_null()) {
        return {};
    }
    const auto& v = *value;
    if (v.is_array()) {
        return v.get<std::vector<nlohmann::json>>();
    }
    if (v.is_string()) {
        return v.get_ref<const std::string&>().empty() ? std::vector<nlohmann::json>{}
                                                       : std::vector<nlohmann::json>{v};
    }
    if (v.is_boolean()) {
        return v.get<bool>() ? std::vector<nlohmann::json>{v} : std::vector<nlohmann::json>{};
    }
    if (v.is_number_float()) {
        return v.get<double>() != 0.0 ? std::vector<nlohmann::json>{v} : std::vector<nlohmann::json>{};
    }
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>() != 0 ? std::vector<nlohmann::json>{v} : std::vector<nlohmann::json>{};
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>() != 0 ? std::vector<nlohmann::json>{v} : std::vector<nlohmann::json>{};
    }
    return {v};
}

MeetingNoteState MeetingNoteState::fromJSON(const nlohmann::json& value) {
    if (!value.is_object()) {
        return empty();
    }
    MeetingNoteState state;
    state.title = MLTasks::cleanTitle(MLTasks::noteString(member(value, "title"))).value_or("");
    for (const auto& [key, field] : kListFields) {
        state.*field = MLTasks::noteArray(member(value, key));
    }
    return state;
}

nlohmann::json MeetingNoteState::jsonDictionary() const {
    auto out = nlohmann::json::object();
    for (const auto& [key, field] : kListFields) {
        out[key] = nlohmann::json(this->*field);
    }
    return out;
}

MeetingNoteState MLTasks::parseMeetingNote(std::string_view reply, std::string_view taskName) {
    nlohmann::json value;
    try {
        value = parseJSON(extractJSON(reply));
    } catch (const std::exception& error) {
        mltasks_detail::logFailure("ml task failed: " + std::string(taskName) + " parse");
        throw MLTasksError::invalidMeetingNoteJSON(error.what(), std::string(reply));
    }
    return MeetingNoteState::fromJSON(value);
}

} // namespace kelvor

namespace kelvor {

MeetingNoteState MLTasks::extractMeetingStructure(LLMBackend& backend, const std::string& summary,
                                                  const std::string& userProfile,
                                                  const std::optional<std::string>& userNotes,
                                                  std::stop_token stop) {
    constexpr std::string_view task = "extract_meeting_structure";
    std::string content;
    try {
        content = mltasks_detail::generateContent(
            backend, meetingStructurePrompt(summary, userNotes, userProfile), 0.2, 4096, std::move(stop));
    } catch (...) {
        mltasks_detail::rethrowIfCancelled();
        mltasks_detail::logTaskFailed(task);
        throw;
    }
    return parseMeetingNote(content, task);
}

} // namespace kelvor
