#pragma once

#include "agent/ChatEvent.h"
#include "inference/SessionHandle.h"
#include "inference/Vocabulary.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

class LLMBackend;
class MemoryRepository;

// What one agent run leaves: the whole conversation it worked on (system
// message, history, user message, then every assistant and tool message it
// added), the session it was given, and the answer text.
struct AgentContextResult {
    std::vector<ChatMessage> messages;
    std::shared_ptr<SessionHandle> session;
    std::string finalText;
};

// Receives a run's events one at a time, in order; may be empty.
using ChatEventSink = std::function<void(const ChatEvent&)>;

// How the chat side reaches the agent. Implementations are thread-safe.
class AgentRunning {
public:
    virtual ~AgentRunning() = default;

    // Runs the tool-using turns of one chat message. Throws the model's and the
    // tools' failures, and CancelledError when `stop` fires.
    virtual AgentContextResult run(const std::string& userText, const std::vector<ChatMessage>& history,
                                   const std::string& systemPrompt, MemoryRepository& repository,
                                   LLMBackend& backend, bool useHeavy,
                                   const std::shared_ptr<SessionHandle>& session,
                                   const std::string& chatSessionID, const ChatEventSink& onEvent,
                                   std::stop_token stop) = 0;
    // A summary of the conversation, or "" when none could be made. Never throws.
    virtual std::string summarizeForCompaction(const std::vector<ChatMessage>& messages,
                                               const std::string& systemPrompt, LLMBackend& backend,
                                               bool useHeavy,
                                               const std::shared_ptr<SessionHandle>& session) = 0;
    // Leaves the conversation evaluated in the session's cache. Never throws.
    virtual void prefillSession(const std::vector<ChatMessage>& messages, const std::string& systemPrompt,
                                LLMBackend& backend, bool useHeavy,
                                const std::shared_ptr<SessionHandle>& session) = 0;
};

} // namespace kelvor
