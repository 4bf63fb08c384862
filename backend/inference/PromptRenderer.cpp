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

constexpr std::string_view templateMarkers[] = {"<|im_start|>",    "<|im_end|>",      "<think>",
                                                "</think>",        "<tool_call>",     "</tool_call>",
                                                "<tool_response>", "</tool_response>"};
constexpr std::string_view toolCallMarkers[] = {"<tool_call>", "</tool_call>"};

// Builds a prompt as pieces: template text is split at its markers, content
// stays ordinary text.
class Pieces {
public:
    void content(std::string_view text) { appendText(text); }
    void marker(std::string_view text) { pieces_.push_back(PromptPiece{std::string(text), true}); }

    void templated(std::string_view text) { split(text, templateMarkers); }

    template <std::size_t N> void split(std::string_view text, const std::string_view (&markers)[N]) {
        while (!text.empty()) {
            std::size_t at = std::string_view::npos;
            std::string_view found;
            for (const std::string_view marker : markers) {
                const std::size_t position = text.find(marker);
                if (position < at ||
                    (position == at && position != std::string_view::npos && marker.size() > found.size())) {
                    at = position;
                    found = marker;
                }
            }
            if (at == std::string_view::npos) {
                appendText(text);
                return;
            }
            appendText(text.substr(0, at));
            pieces_.push_back(PromptPiece{std::string(found), true});
            text.remove_prefix(at + found.size());
        }
    }

    [[nodiscard]] std::string joined() const {
        std::string out;
        for (const PromptPiece& piece : pieces_) {
            out += piece.text;
        }
        return out;
    }

    std::vector<PromptPiece> take() && { return std::move(pieces_); }

private:
    void appendText(std::string_view text) {
        if (text.empty()) {
            return;
        }
        if (!pieces_.empty() && !pieces_.back().isMarker) {
            pieces_.back().text += text;
        } else {
            pieces_.push_back(PromptPiece{std::string(text), false});
        }
    }

    std::vector<PromptPiece> pieces_;
};

void appendChatTurn(Pieces& out, std::string_view role, std::string_view content) {
    out.templated(turnStart);
    out.templated(role);
    out.templated("\n");
    out.content(trimmedView(content));
    out.templated(turnEnd);
}

void appendToolsBlock(Pieces& out, const std::vector<ToolDefinition>& tools) {
    out.templated(toolsHeader);
    for (const ToolDefinition& tool : tools) {
        out.templated("\n");
        out.content(toolPayloadText(tool));
    }
    out.templated(toolsFooter);
    out.templated(callingRules);
}

void appendToolResponses(Pieces& out, const std::vector<std::string>& results) {
    out.templated(toolResultTurnStart);
    for (const std::string& result : results) {
        out.templated("\n<tool_response>\n");
        out.content(trimmedView(result));
        out.templated("\n</tool_response>");
    }
    out.templated(turnEnd);
}

Pieces renderPieces(const std::vector<ChatMessage>& messages,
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

    Pieces out;
    std::size_t next = 0;
    const bool leadingSystem = !messages.empty() && roles[0] == "system";
    if (!offered.empty()) {
        out.templated(systemTurnStart);
        appendToolsBlock(out, offered);
        if (leadingSystem) {
            const std::string_view system = trimmedView(messages[0].content);
            if (!system.empty()) {
                out.templated("\n\n");
                out.content(system);
            }
            next = 1;
        }
        out.templated(turnEnd);
    } else if (leadingSystem) {
        appendChatTurn(out, "system", messages[0].content);
        next = 1;
    }

    while (next < messages.size()) {
        const ChatMessage& message = messages[next];
        const std::string& role = roles[next];
        if (role == "assistant") {
            out.templated(assistantTurnStart);
            if (!thinking) {
                out.templated(emptyThinkBlock);
            }
            out.split(trimmedView(message.rawAssistantText ? *message.rawAssistantText : message.content),
                      toolCallMarkers);
            out.templated(turnEnd);
            ++next;
        } else if (role == "tool") {
            std::vector<std::string> results;
            while (next < messages.size() && roles[next] == "tool") {
                results.push_back(messages[next].content);
                ++next;
            }
            appendToolResponses(out, results);
        } else {
            // "user", a later "system" and any unknown role become user turns.
            out.templated(userTurnStart);
            out.content(trimmedView(message.content));
            out.templated(turnEnd);
            ++next;
        }
    }

    out.templated(assistantTurnStart);
    out.templated(thinking ? openThinkBlock : emptyThinkBlock);
    return out;
}

} // namespace

std::string renderChatTurn(std::string_view role, std::string_view content) {
    Pieces out;
    appendChatTurn(out, role, content);
    return out.joined();
}

std::string renderToolsBlock(const std::vector<ToolDefinition>& tools) {
    Pieces out;
    appendToolsBlock(out, tools);
    return out.joined();
}

std::vector<PromptPiece> renderImagePromptPieces(std::string_view prompt, std::size_t imageTokens) {
    Pieces out;
    out.templated(userTurnStart);
    out.marker("<|vision_start|>");
    for (std::size_t i = 0; i < imageTokens; ++i) {
        out.marker("<|image_pad|>");
    }
    out.marker("<|vision_end|>");
    out.content(prompt);
    out.templated(turnEnd);
    out.templated(assistantTurnStart);
    return std::move(out).take();
}

std::string renderToolResponses(const std::vector<std::string>& results) {
    Pieces out;
    appendToolResponses(out, results);
    return out.joined();
}

std::string renderChatMLPrompt(const std::vector<ChatMessage>& messages,
                               const std::optional<std::vector<ToolDefinition>>& tools, bool thinking) {
    return renderPieces(messages, tools, thinking).joined();
}

std::vector<PromptPiece> renderChatMLPromptPieces(const std::vector<ChatMessage>& messages,
                                                  const std::optional<std::vector<ToolDefinition>>& tools,
                                                  bool thinking) {
    return renderPieces(messages, tools, thinking).take();
}

} // namespace kelvor
