#pragma once

#include "runtime/InferencePriority.h"
#include "util/Json.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The value types in which the backend talks to a language model. Texts are
// compared by canonical equivalence, JSON values with jsonValuesEqual.
namespace kelvor {

// A reference from a message to one attached file.
struct ChatAttachmentRef {
    std::string id;
    std::string fileName;
    std::string localPath;
    std::optional<std::string> mimeType;
    std::int64_t byteSize = 0;

    friend bool operator==(const ChatAttachmentRef& a, const ChatAttachmentRef& b);
};

// One message of a model conversation. role is "system", "user", "assistant"
// or "tool", read case-insensitively.
struct ChatMessage {
    std::string role;
    std::string content;
    std::optional<std::string> toolCallID;
    std::optional<std::string> name;
    std::optional<std::string> createdAt;
    std::vector<ChatAttachmentRef> attachmentRefs;
    std::optional<std::string> rawAssistantText;
    std::optional<std::int64_t> messageID;

    static ChatMessage system(std::string content) { return make("system", std::move(content)); }
    static ChatMessage user(std::string content) { return make("user", std::move(content)); }
    static ChatMessage assistant(std::string content) { return make("assistant", std::move(content)); }
    // A tool result: the result text as content and the tool's name.
    static ChatMessage tool(std::string content, std::string toolName) {
        ChatMessage m = make("tool", std::move(content));
        m.name = std::move(toolName);
        return m;
    }
    static ChatMessage make(std::string role, std::string content) {
        ChatMessage m;
        m.role = std::move(role);
        m.content = std::move(content);
        return m;
    }

    friend bool operator==(const ChatMessage& a, const ChatMessage& b);
};

// A function tool offered to the model; the payload (name, description,
// JSON-schema parameters) is what the model sees.
struct ToolDefinition {
    nlohmann::json payload = nlohmann::json::object();

    friend bool operator==(const ToolDefinition& a, const ToolDefinition& b) {
        return jsonValuesEqual(a.payload, b.payload);
    }
};

// One call of a tool parsed from model output; arguments is an object.
struct ToolCall {
    std::string name;
    nlohmann::json arguments = nlohmann::json::object();

    friend bool operator==(const ToolCall& a, const ToolCall& b);
};

// The complete answer of a non-streaming generation.
struct LLMResponse {
    std::optional<std::string> content;
    std::vector<ToolCall> toolCalls;
    std::optional<std::string> thinking;

    bool hasToolCalls() const noexcept { return !toolCalls.empty(); }

    friend bool operator==(const LLMResponse& a, const LLMResponse& b);
};

// One item of a streamed agent turn.
class AgentTurnChunk {
public:
    enum class Kind {
        prose,        // visible reply text outside think sections and tool-call blocks
        toolCall,     // one completed tool call
        assistantText // the whole visible reply with tool-call markup, last and at most once
    };

    static AgentTurnChunk prose(std::string text) { return AgentTurnChunk(Kind::prose, std::move(text), {}); }
    static AgentTurnChunk toolCall(ToolCall call) {
        return AgentTurnChunk(Kind::toolCall, {}, std::move(call));
    }
    static AgentTurnChunk assistantText(std::string text) {
        return AgentTurnChunk(Kind::assistantText, std::move(text), {});
    }

    Kind kind() const noexcept { return kind_; }
    // The text of a prose or assistantText chunk (empty for a tool call).
    const std::string& text() const noexcept { return text_; }
    // The call of a toolCall chunk (empty for the other kinds).
    const ToolCall& call() const noexcept { return call_; }

    friend bool operator==(const AgentTurnChunk& a, const AgentTurnChunk& b);

private:
    AgentTurnChunk(Kind kind, std::string text, ToolCall call)
        : kind_(kind), text_(std::move(text)), call_(std::move(call)) {}

    Kind kind_;
    std::string text_;
    ToolCall call_;
};

} // namespace kelvor
