#include "agent/AgentRunner.h"
#include "agent/web/DuckDuckGoClient.h"
#include "inference/LLMBackend.h"
#include "runtime/KelvorPerf.h"
#include "runtime/TaskContext.h"
#include "util/Text.h"

#include <algorithm>
#include <utility>

namespace kelvor {

namespace {

void deliver(const ChatEventSink& onEvent, ChatEvent::Value event) {
    if (onEvent) {
        onEvent(ChatEvent{std::move(event)});
    }
}

ChatMessage assistantMessage(std::string prose, const std::string& assistantText) {
    ChatMessage message = ChatMessage::assistant(std::move(prose));
    if (!assistantText.empty()) {
        message.rawAssistantText = assistantText;
    }
    return message;
}

std::vector<ChatMessage> withSystemPrompt(const std::string& systemPrompt,
                                          const std::vector<ChatMessage>& rest) {
    std::vector<ChatMessage> messages{ChatMessage::system(systemPrompt)};
    messages.insert(messages.end(), rest.begin(), rest.end());
    return messages;
}

} // namespace

struct AgentRunner::TurnOutcome {
    std::string prose;
    std::vector<ToolCall> calls;
    std::string assistantText;
};

AgentRunner::AgentRunner(int maxTurns, WebClientFactory makeWebClient)
    : maxTurns_(std::max(maxTurns, 0)), makeWebClient_(std::move(makeWebClient)) {
    if (!makeWebClient_) {
        makeWebClient_ = [] { return std::make_shared<DuckDuckGoClient>(); };
    }
}

const std::string& AgentRunner::compactionRequest() {
    static const std::string request =
        "The conversation above is getting long and its earliest messages are about to be dropped to stay "
        "within the context budget. Write a concise summary (a few short paragraphs) that preserves the "
        "facts, "
        "decisions, names, numbers, and open threads a reader would need to continue this conversation "
        "without "
        "the original messages. Write only the summary, in the third person, with no preamble.";
    return request;
}

AgentRunner::TurnOutcome AgentRunner::modelTurn(int index, const std::vector<ChatMessage>& messages,
                                                LLMBackend& backend, bool useHeavy,
                                                const std::shared_ptr<SessionHandle>& session,
                                                const ChatEventSink& onEvent,
                                                const std::stop_token& stop) const {
    Signposter::Interval interval = KelvorPerf::inference().beginInterval(
        "inference.agentChat", [&] { return "turn=" + std::to_string(index); });
    GenerationOptions options;
    options.messages = messages;
    options.tools = toolCatalog();
    options.maxTokens = turnTokenLimit;
    options.useHeavy = useHeavy;
    options.session = session;
    TurnOutcome outcome;
    try {
        Stream<AgentTurnChunk> stream = backend.streamAgentTurn(options);
        while (auto chunk = stream.next(stop)) {
            switch (chunk->kind()) {
            case AgentTurnChunk::Kind::prose:
                outcome.prose += chunk->text();
                deliver(onEvent, ChatEvent::Token{chunk->text()});
                break;
            case AgentTurnChunk::Kind::toolCall:
                outcome.calls.push_back(chunk->call());
                break;
            case AgentTurnChunk::Kind::assistantText:
                outcome.assistantText = chunk->text();
                break;
            }
        }
    } catch (...) {
        interval.end("error");
        throw;
    }
    interval.end([&] { return "tools=" + std::to_string(outcome.calls.size()); });
    return outcome;
}

void AgentRunner::executeCalls(const std::vector<ToolCall>& calls, std::vector<ChatMessage>& messages,
                               MemoryRepository& repository, const std::string& chatSessionID,
                               const std::string& userText, const ChatEventSink& onEvent,
                               const std::stop_token& stop) const {
    for (const ToolCall& call : calls) {
        deliver(onEvent, ChatEvent::ToolStarted{call.name, call.arguments});
        const AgentToolContext context{chatSessionID, makeWebClient_()};
        std::string result = executeTool(call.name, call.arguments, repository, context, userText, stop);
        messages.push_back(ChatMessage::tool(result, call.name));
        deliver(onEvent, ChatEvent::ToolFinished{call.name, std::move(result)});
    }
}

AgentContextResult AgentRunner::run(const std::string& userText, const std::vector<ChatMessage>& history,
                                    const std::string& systemPrompt, MemoryRepository& repository,
                                    LLMBackend& backend, bool useHeavy,
                                    const std::shared_ptr<SessionHandle>& session,
                                    const std::string& chatSessionID, const ChatEventSink& onEvent,
                                    std::stop_token stop) {
    std::vector<ChatMessage> messages = withSystemPrompt(systemPrompt, history);
    messages.push_back(ChatMessage::user(userText));
    std::string finalText;
    withInferencePriority(InferencePriority::interactive, [&] {
        for (int turn = 0; turn < maxTurns_; ++turn) {
            TurnOutcome outcome = modelTurn(turn, messages, backend, useHeavy, session, onEvent, stop);
            if (outcome.calls.empty()) {
                finalText = outcome.prose;
                if (!outcome.prose.empty()) {
                    messages.push_back(ChatMessage::assistant(outcome.prose));
                }
                return;
            }
            const bool onlySideEffects =
                std::all_of(outcome.calls.begin(), outcome.calls.end(),
                            [](const ToolCall& call) { return sideEffectOnlyTools().contains(call.name); });
            messages.push_back(assistantMessage(outcome.prose, outcome.assistantText));
            executeCalls(outcome.calls, messages, repository, chatSessionID, userText, onEvent, stop);
            if (onlySideEffects && !outcome.prose.empty()) {
                finalText = outcome.prose;
                return;
            }
        }
        // The closing turn: its tool calls are neither run nor reported.
        const TurnOutcome closing = modelTurn(maxTurns_, messages, backend, useHeavy, session, onEvent, stop);
        finalText = closing.prose;
        if (!closing.prose.empty()) {
            messages.push_back(ChatMessage::assistant(closing.prose));
        }
    });
    return AgentContextResult{std::move(messages), session, std::move(finalText)};
}

std::string AgentRunner::summarizeForCompaction(const std::vector<ChatMessage>& messages,
                                                const std::string& systemPrompt, LLMBackend& backend,
                                                bool useHeavy,
                                                const std::shared_ptr<SessionHandle>& session) {
    GenerationOptions options;
    options.messages = withSystemPrompt(systemPrompt, messages);
    options.messages.push_back(ChatMessage::user(compactionRequest()));
    options.tools = toolCatalog();
    options.temperature = 0.3;
    options.maxTokens = summaryTokenLimit;
    options.useHeavy = useHeavy;
    options.thinking = false;
    options.priority = InferencePriority::interactive;
    options.session = session;
    try {
        const LLMResponse response = backend.generate(options, {});
        return trimmed(response.content.value_or(""));
    } catch (...) {
        return {};
    }
}

void AgentRunner::prefillSession(const std::vector<ChatMessage>& messages, const std::string& systemPrompt,
                                 LLMBackend& backend, bool useHeavy,
                                 const std::shared_ptr<SessionHandle>& session) {
    if (!session) {
        return;
    }
    GenerationOptions options;
    options.messages = withSystemPrompt(systemPrompt, messages);
    options.tools = toolCatalog();
    options.maxTokens = 1;
    options.useHeavy = useHeavy;
    options.thinking = false;
    options.priority = InferencePriority::interactive;
    options.session = session;
    try {
        backend.generate(options, {});
    } catch (...) {
        // Only the cache it leaves behind matters.
    }
}

} // namespace kelvor
