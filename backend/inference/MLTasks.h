#pragma once

#include "util/Error.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

class LLMBackend;

// A captured event as the event tasks see it.
struct EventInput {
    std::string appName;
    std::string occurredAt;
    std::string title;
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();
};

// The triage verdict for one event of the daily summary.
struct ProcessEventResult {
    enum class Action { skip, update };

    Action action = Action::skip;
    std::optional<std::string> newContent;

    static std::string_view rawValue(Action action) noexcept;
    // Exactly "skip" or "update"; anything else gives none.
    static std::optional<Action> actionFromRaw(std::string_view raw) noexcept;

    friend bool operator==(const ProcessEventResult&, const ProcessEventResult&) = default;
};

struct ExtractedEntity {
    std::string type;
    std::string name;
    std::string description;
    std::vector<std::string> aliases;

    friend bool operator==(const ExtractedEntity&, const ExtractedEntity&) = default;
};

struct EntityExtractionResult {
    std::vector<ExtractedEntity> entities;

    friend bool operator==(const EntityExtractionResult&, const EntityExtractionResult&) = default;
};

// One transcript segment as the meeting tasks see it.
struct MeetingSegmentInput {
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string text;
};

// The quick-reference fields shown beside a meeting's final summary.
struct MeetingNoteState {
    std::string title;
    std::vector<nlohmann::json> decisions;
    std::vector<nlohmann::json> actionItems;
    std::vector<nlohmann::json> deadlines;
    std::vector<nlohmann::json> openQuestions;
    std::vector<nlohmann::json> followUps;
    std::vector<nlohmann::json> people;
    std::vector<nlohmann::json> organizations;
    std::vector<nlohmann::json> projects;

    static MeetingNoteState empty() { return {}; }
    // Never fails: a value that is not an object gives the empty state.
    static MeetingNoteState fromJSON(const nlohmann::json& value);
    // The eight lists under their JSON keys; the title is stored separately.
    [[nodiscard]] nlohmann::json jsonDictionary() const;

    friend bool operator==(const MeetingNoteState&, const MeetingNoteState&) = default;
};

// One day of the week as the weekly summary sees it.
struct DailySummaryInput {
    std::string summaryDate;
    std::string summary;
};

class MLTasksError : public Error {
public:
    enum class Case { invalidMeetingNoteJSON };

    static MLTasksError invalidMeetingNoteJSON(std::string underlying, std::string raw);

    [[nodiscard]] Case which() const noexcept { return case_; }
    // The JSON parser's error text.
    [[nodiscard]] const std::string& underlying() const noexcept { return underlying_; }
    // The whole reply that failed to parse.
    [[nodiscard]] const std::string& raw() const noexcept { return raw_; }

private:
    MLTasksError(Case which, std::string underlying, std::string raw);
    Case case_;
    std::string underlying_;
    std::string raw_;
};

// Raised by MLTasks::parseJSON for text that is not UTF-8 (domain "MLTasks", code 1).
class MLTasksEncodingError : public Error {
public:
    MLTasksEncodingError() : Error("could not encode JSON text as UTF-8") {}
    [[nodiscard]] static std::string_view domain() noexcept { return "MLTasks"; }
    [[nodiscard]] static int code() noexcept { return 1; }
};

// Called with the pipeline id, the whole text streamed so far and a done flag
// (always false from these tasks).
using MeetingPartialHandler =
    std::function<void(const std::string& pipelineID, const std::string& textSoFar, bool done)>;

// The background language-model tasks. Every task sends one user message to
// the heavy model and reads the reply into a typed result. An unreadable reply
// gives the task's fallback. A failed model call gives the fallback too, except
// for the meeting summaries, the meeting structure and the two event tasks
// (triage, entity extraction), whose empty result would be stored as an answer:
// those rethrow the backend's error. A cancelled call always propagates as
// CancelledError.
struct MLTasks {
    MLTasks() = delete;

    // Shared helpers.
    static std::string extractJSON(std::string_view reply);
    static nlohmann::json parseJSON(std::string_view text);
    static std::string userProfilePreamble(std::string_view profile, std::string_view purpose);
    static std::string eventDetailsText(const nlohmann::json& criticalData);
    static std::string eventContentText(const nlohmann::json& largeData);
    static std::string eventLines(const EventInput& event);
    static std::optional<std::string> cleanTitle(std::string_view reply);

    // Event triage.
    static std::string processEventPrompt(const EventInput& event, std::string_view runningSummary,
                                          std::string_view upcomingDay);
    static ProcessEventResult parseProcessEventReply(std::string_view content);
    static ProcessEventResult processEventForBatch(LLMBackend& backend, const EventInput& event,
                                                   const std::string& runningSummary,
                                                   const std::string& upcomingDay, std::stop_token stop = {});

    // Entities.
    static const std::vector<std::string>& validEntityTypes();
    static std::string entityExtractionPrompt(const EventInput& event, std::string_view userProfile);
    static EntityExtractionResult parseEntityExtractionReply(std::string_view content);
    static EntityExtractionResult extractEntitiesFromEvent(LLMBackend& backend, const EventInput& event,
                                                           const std::string& userProfile,
                                                           std::stop_token stop = {});
    static std::string mergeEntityDescriptionPrompt(std::string_view type, std::string_view name,
                                                    std::string_view existingDescription,
                                                    std::string_view newInformation,
                                                    std::string_view userProfile);
    static std::string mergeEntityDescription(LLMBackend& backend, const std::string& type,
                                              const std::string& name, const std::string& existingDescription,
                                              const std::string& newInformation,
                                              const std::string& userProfile, std::stop_token stop = {});

    // Meeting summaries.
    static std::string renderTranscriptLines(const std::vector<MeetingSegmentInput>& segments);
    static std::string rollingSummaryPrompt(std::string_view runningNotes, std::string_view newTranscript,
                                            std::string_view userProfile);
    static std::string finalizeMeetingSummaryPrompt(std::string_view rollingNotes,
                                                    std::string_view finalTranscript,
                                                    const std::optional<std::string>& userNotes,
                                                    std::string_view userProfile);
    static std::string updateRollingMeetingSummary(LLMBackend& backend, const std::string& runningNotes,
                                                   const std::string& newTranscript,
                                                   const std::string& userProfile, std::stop_token stop = {});
    static std::string streamRollingMeetingSummary(LLMBackend& backend, const std::string& runningNotes,
                                                   const std::string& newTranscript,
                                                   const std::string& userProfile,
                                                   const MeetingPartialHandler& onPartial,
                                                   const std::string& pipelineID, std::stop_token stop = {});
    static std::string streamFinalizeMeetingSummary(LLMBackend& backend, const std::string& rollingNotes,
                                                    const std::string& finalTranscript,
                                                    const std::string& userProfile,
                                                    const std::optional<std::string>& userNotes,
                                                    const MeetingPartialHandler& onPartial,
                                                    const std::string& pipelineID, std::stop_token stop = {});

    // Meeting note structure.
    static std::string meetingStructurePrompt(std::string_view summary,
                                              const std::optional<std::string>& userNotes,
                                              std::string_view userProfile);
    static MeetingNoteState parseMeetingNote(std::string_view reply, std::string_view taskName);
    static MeetingNoteState extractMeetingStructure(LLMBackend& backend, const std::string& summary,
                                                    const std::string& userProfile,
                                                    const std::optional<std::string>& userNotes,
                                                    std::stop_token stop = {});
    static std::string noteString(const std::optional<nlohmann::json>& value);
    static std::vector<nlohmann::json> noteArray(const std::optional<nlohmann::json>& value);

    // Free-text tasks.
    static std::string chatTitlePrompt(std::string_view userText, std::string_view assistantText);
    static std::optional<std::string> generateChatTitle(LLMBackend& backend, const std::string& userText,
                                                        const std::string& assistantText,
                                                        std::stop_token stop = {});
    static std::string morningBriefPrompt(std::string_view briefDate, std::string_view calendar,
                                          std::string_view context);
    static std::string generateMorningBrief(LLMBackend& backend, const std::string& briefDate,
                                            const std::string& calendar, const std::string& context,
                                            std::stop_token stop = {});
    static std::string weeklyDailyText(const std::vector<DailySummaryInput>& dailySummaries);
    static std::string weeklySummaryPrompt(std::string_view weekStart, std::string_view weekEnd,
                                           const std::vector<DailySummaryInput>& dailySummaries);
    static std::string generateWeeklySummary(LLMBackend& backend, const std::string& weekStart,
                                             const std::string& weekEnd,
                                             const std::vector<DailySummaryInput>& dailySummaries,
                                             std::stop_token stop = {});
    static std::string userProfilePrompt(std::string_view currentProfile, std::string_view weeklySummary);
    static std::string updateUserProfile(LLMBackend& backend, const std::string& currentProfile,
                                         const std::string& weeklySummary, std::stop_token stop = {});
};

} // namespace kelvor
