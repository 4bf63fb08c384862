#pragma once

#include "inference/SessionHandle.h"
#include "inference/Vocabulary.h"
#include "runtime/InferencePriority.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

// The nine options of a generation.
struct GenerationOptions {
    std::vector<ChatMessage> messages; // oldest first
    std::optional<std::vector<ToolDefinition>> tools;
    std::optional<double> temperature; // absent: the backend's default
    std::int64_t maxTokens = 0;
    bool useHeavy = false; // heavy or light chat model
    std::optional<bool> thinking;
    std::optional<double> topP;
    // Absent: the calling task's currentInferencePriority, read when the call is made.
    std::optional<InferencePriority> priority;
    std::shared_ptr<SessionHandle> session; // null: no cache reuse across calls
};

// Every use of an on-device language or embedding model goes through this
// service. One object is shared by all services and called from many threads
// at once; an implementation serialises model use through the InferenceLock in
// the priority order the calls carry. Streams produce their items on a task of
// their own (which keeps the caller's TaskContext), end with the backend's
// error when generation fails, and stop generating when the consumer stops.
class LLMBackend {
public:
    virtual ~LLMBackend() = default;

    virtual LLMResponse generate(const GenerationOptions& options, std::stop_token stop) = 0;
    // Text pieces of the visible reply, think sections removed.
    virtual Stream<std::string> streamGenerate(const GenerationOptions& options) = 0;
    // Default: streamAgentTurnFromText.
    virtual Stream<AgentTurnChunk> streamAgentTurn(const GenerationOptions& options);

    // The text's embedding; an absent priority means the task's.
    virtual std::vector<float> embed(const std::string& text, std::optional<InferencePriority> priority,
                                     std::stop_token stop) = 0;
    // embed with an absent priority.
    std::vector<float> embedDefaultPriority(const std::string& text, std::stop_token stop);

    // Default: the name of the implementing type.
    [[nodiscard]] virtual std::string modelDescription() const;

    // Default: no sessions (null).
    virtual std::shared_ptr<SessionHandle> makeSession();
    // Drops the session's cached state. Default: nothing.
    virtual void resetSession(const std::shared_ptr<SessionHandle>& session);
    // Prepares the chat model so the first interactive answer is fast. Default: nothing.
    virtual void warmUp(std::stop_token stop);

    // Each unloads its model when loaded and not in use and reports whether it
    // did. Defaults: false.
    virtual bool unloadLightModel();
    virtual bool unloadEmbeddingModel();
    virtual bool unloadHeavyModel();
    virtual bool unloadVisionModel();
    // Unloads every model not in use. Default: nothing.
    virtual void unloadIdleModels();

protected:
    // An agent turn without tool-call parsing: streamGenerate with the same
    // options, each text piece unchanged and in order as one prose item; never
    // a toolCall or assistantText item. Ends with the text stream (with its
    // error when it fails); stopping it stops the text stream.
    Stream<AgentTurnChunk> streamAgentTurnFromText(const GenerationOptions& options);
};

} // namespace kelvor
