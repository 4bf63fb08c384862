#include "inference/PromptRenderer.h"

#include "util/Json.h"
#include "util/Text.h"

#include <algorithm>

namespace kelvor {

namespace {

constexpr std::string_view turnStart = "<|im_start|>";
constexpr std::string_view turnEnd = "<|im_end|>\n";
constexpr std::string_view systemTurnStart = "<|im_start|>system\n";
constexpr std::string_view userTurnStart = "<|im_start|>user\n";
constexpr std::string_view toolResultTurnStart = "<|im_start|>user";
constexpr std::string_view assistantTurnStart = "<|im_start|>assistant\n";
constexpr std::string_view emptyThinkBlock = "<think>\n\n</think>\n\n";
constexpr std::string_view openThinkBlock = "<think>\n";
constexpr std::string_view toolsHeader = "# Tools\n\nYou have access to the following functions:\n\n<tools>";
constexpr std::string_view toolsFooter = "\n</tools>";
constexpr std::string_view callingRules =
    "\n\nIf you choose to call a function, reply only in this XML format:\n\n<tool_call>\n"
    "<function=example_function_name>\n<parameter=example_parameter>\nvalue\n</parameter>\n</function>\n"
    "</tool_call>\n\nRules:\n- Put each function call inside <tool_call> tags.\n"
    "- Put the function name in <function=name>.\n- Put each argument in its own <parameter=name> block.\n"
    "- Include all required parameters.\n- You may write normal text before the first tool call, but not "
    "after "
    "it.\n- If no tool is useful, answer normally.";

bool hasPayload(const ToolDefinition& tool) {
    return !tool.payload.is_null() && !(tool.payload.is_structured() && tool.payload.empty());
}

// Tool payloads are written as compact JSON with keys sorted at every depth,
// non-ASCII text as UTF-8 and "/" never escaped ("a/b", not "a\/b"); text that
// is not valid UTF-8 is written with U+FFFD. This writer cannot fail, so the
// catalogue, and with it the prompt prefix the KV cache reuses, is byte-stable.
std::string toolPayloadText(const ToolDefinition& tool) {
    return writeJsonCompact(tool.payload);
}

void appendUserTurn(std::string& out, std::string_view content) {
    out += userTurnStart;
    out += trimmedView(content);
    out += turnEnd;
}

} // namespace

std::string renderChatTurn(std::string_view role, std::string_view content) {
    std::string out;
    out += turnStart;
    out += role;
    out += '\n';
    out += trimmedView(content);
    out += turnEnd;
    return out;
}

std::string renderToolsBlock(const std::vector<ToolDefinition>& tools) {
    std::string out(toolsHeader);
    for (const ToolDefinition& tool : tools) {
        out += '\n';
        out += toolPayloadText(tool);
    }
    out += toolsFooter;
    out += callingRules;
    return out;
}

std::string renderToolResponses(const std::vector<std::string>& results) {
    std::string out(toolResultTurnStart);
    for (const std::string& result : results) {
        out += "\n<tool_response>\n";
        out += trimmedView(result);
        out += "\n</tool_response>";
    }
    out += turnEnd;
    return out;
}

std::string renderChatMLPrompt(const std::vector<ChatMessage>& messages,
                               const std::optional<std::vector<ToolDefinition>>& tools, bool thinking) {
    std::vector<ToolDefinition> offered;
    if (tools) {
        std::copy_if(tools->begin(), tools->end(), std::back_inserter(offered), hasPayload);
    }
    std::vector<std::string> roles;
    roles.reserve(messages.size());
    for (const ChatMessage& message : messages) {
        roles.push_back(lowercased(message.role));
    }

    std::string out;
    std::size_t next = 0;
    const bool leadingSystem = !messages.empty() && roles[0] == "system";
    if (!offered.empty()) {
        out += systemTurnStart;
        out += renderToolsBlock(offered);
        if (leadingSystem) {
            const std::string_view system = trimmedView(messages[0].content);
            if (!system.empty()) {
                out += "\n\n";
                out += system;
            }
            next = 1;
        }
        out += turnEnd;
    } else if (leadingSystem) {
        out += renderChatTurn("system", messages[0].content);
        next = 1;
    }

    while (next < messages.size()) {
        const ChatMessage& message = messages[next];
        const std::string& role = roles[next];
        if (role == "assistant") {
            out += assistantTurnStart;
            if (!thinking) {
                out += emptyThinkBlock;
            }
            out += trimmedView(message.rawAssistantText ? *message.rawAssistantText : message.content);
            out += turnEnd;
            ++next;
        } else if (role == "tool") {
            std::vector<std::string> results;
            while (next < messages.size() && roles[next] == "tool") {
                results.push_back(messages[next].content);
                ++next;
            }
            out += renderToolResponses(results);
        } else {
            // "user", a later "system" and any unknown role become user turns.
            appendUserTurn(out, message.content);
            ++next;
        }
    }

    out += assistantTurnStart;
    out += thinking ? openThinkBlock : emptyThinkBlock;
    return out;
}

} // namespace kelvor
