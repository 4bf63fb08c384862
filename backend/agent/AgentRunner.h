#pragma once

#include "agent/AgentRunning.h"
#include "inference/Vocabulary.h"
#include "repository/ReciprocalRankFusion.h"
#include "store/RawEventRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

class MemoryRepository;
class Regex;
class WebClient;
struct Entity;
struct MeetingNote;
struct RawEvent;

// What one tool call may use besides the repository.
struct AgentToolContext {
    // The chat thread whose turn runs; only the attachment search reads it.
    std::optional<std::string> chatSessionID;
    std::shared_ptr<WebClient> webClient;
};

// The agent that answers a chat turn with the model and its tools: streams
// model turns, runs the tools the model calls (at most maxTurns turns have
// their calls run, then one closing turn answers), and reports tokens and tool
// calls as chat events. Stores nothing. Its only state is fixed at
// construction, so runs of several conversations may overlap: thread-safe.
class AgentRunner final : public AgentRunning {
public:
    // Makes the web client of one tool call.
    using WebClientFactory = std::function<std::shared_ptr<WebClient>()>;

    static constexpr std::int64_t turnTokenLimit = 16396;
    static constexpr std::int64_t summaryTokenLimit = 1024;

    // An empty factory makes a DuckDuckGoClient over its own session per call.
    explicit AgentRunner(int maxTurns = 6, WebClientFactory makeWebClient = {});

    [[nodiscard]] int maxTurns() const noexcept { return maxTurns_; }

    AgentContextResult run(const std::string& userText, const std::vector<ChatMessage>& history,
                           const std::string& systemPrompt, MemoryRepository& repository, LLMBackend& backend,
                           bool useHeavy, const std::shared_ptr<SessionHandle>& session,
                           const std::string& chatSessionID, const ChatEventSink& onEvent,
                           std::stop_token stop) override;
    std::string summarizeForCompaction(const std::vector<ChatMessage>& messages,
                                       const std::string& systemPrompt, LLMBackend& backend, bool useHeavy,
                                       const std::shared_ptr<SessionHandle>& session) override;
    void prefillSession(const std::vector<ChatMessage>& messages, const std::string& systemPrompt,
                        LLMBackend& backend, bool useHeavy,
                        const std::shared_ptr<SessionHandle>& session) override;

    // The request that closes a compaction summary.
    static const std::string& compactionRequest();

    // The seven function tools, in their fixed order: search_events,
    // search_entities, search_meeting_notes, web_search, fetch_page,
    // search_attached_documents, update_user_profile. Built once per process.
    static const std::vector<ToolDefinition>& toolCatalog();
    // Tools whose calls only have a side effect: a turn whose calls all belong
    // here may end without a further model turn.
    static const std::set<std::string>& sideEffectOnlyTools();

    // ---- Lenient readers of the model's tool arguments ----
    // None throws; an unusable value (JSON null included) reads as absent.

    // Text under the key, unchanged (not trimmed, possibly empty).
    static std::optional<std::string> stringArgument(const nlohmann::json& arguments, std::string_view key);
    // An integral number, a float truncated toward zero, or decimal text with an
    // optional sign and nothing else.
    static std::optional<std::int64_t> integerArgument(const nlohmann::json& arguments, std::string_view key);
    // Text as a one-element list, or a list's non-empty trimmed texts.
    static std::optional<std::vector<std::string>> stringListArgument(const nlohmann::json* value);
    // Nested lists as intervals, texts as single-text intervals; free text
    // gives one single-day (or month) interval per date it names.
    static std::optional<std::vector<DateRangeFilter>> dateIntervalsArgument(const nlohmann::json* value);
    // Exact activity category names, each once, in first-seen order.
    static std::optional<std::vector<std::string>> categoriesArgument(const nlohmann::json* value);
    // "hybrid", "vector" or "lexical" exactly; anything else is hybrid.
    static HybridSearchMode searchModeArgument(const nlohmann::json* value);

    // Trims the texts, drops empty ones, and appends start (and end) when any is left.
    static void appendDateInterval(std::vector<DateRangeFilter>& intervals,
                                   const std::vector<std::string>& texts);
    // "\d{4}-\d{2}(?:-\d{2})?", compiled once per process.
    static const Regex& dateIntervalRegex();

    // ---- Tool dispatch ----

    // Runs one tool call and answers with the text the model reads. Unusable
    // arguments and expected web failures become explanatory texts; repository
    // failures, a refused web target during search, CancelledError and other
    // unexpected errors are thrown. A missing query is `userText`; a negative
    // limit counts as absent. Thread-safe.
    static std::string executeTool(const std::string& name, const nlohmann::json& arguments,
                                   MemoryRepository& repository, const AgentToolContext& context,
                                   const std::string& userText, std::stop_token stop = {});

    // The text trimmed; longer than `limit` characters: its first limit - 1
    // characters, trimmed again, and "…".
    static std::string clippedText(std::string_view text, std::int64_t limit);
    static std::string formatEventHit(const RawEvent& event);
    static std::string formatEntityHit(const Entity& entity);
    static std::string formatMeetingNote(const MeetingNote& note);
    // "  Label: a; b; +2 more", or nothing for a missing value or an empty list.
    static std::optional<std::string> listFieldLines(std::string_view label, const nlohmann::json* value,
                                                     std::size_t maxItems);
    // The query (trimmed) is empty, occurs in the text, has no word of three or
    // more characters, or such a word occurs in the text; case-insensitive.
    static bool attachmentTextMatches(std::string_view query, std::string_view text);

private:
    struct TurnOutcome;
    TurnOutcome modelTurn(int index, const std::vector<ChatMessage>& messages, LLMBackend& backend,
                          bool useHeavy, const std::shared_ptr<SessionHandle>& session,
                          const ChatEventSink& onEvent, const std::stop_token& stop) const;
    void executeCalls(const std::vector<ToolCall>& calls, std::vector<ChatMessage>& messages,
                      MemoryRepository& repository, const std::string& chatSessionID,
                      const std::string& userText, const ChatEventSink& onEvent,
                      const std::stop_token& stop) const;

    int maxTurns_;
    WebClientFactory makeWebClient_;
};

} // namespace kelvor
