#pragma once

#include "inference/Vocabulary.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// The ChatML prompt for a conversation: a system turn with the tool catalogue
// and calling rules (when tools are offered) followed by the caller's system
// prompt, user and assistant turns, tool results folded into user turns, and
// the opening of the assistant's reply. Every content is trimmed first; roles
// are compared lower-cased. The same input always gives the same bytes.
std::string renderChatMLPrompt(const std::vector<ChatMessage>& messages,
                               const std::optional<std::vector<ToolDefinition>>& tools, bool thinking);

// A run of a rendered prompt: one of the template's own control markers
// ("<|im_start|>", "<think>", "<tool_call>" …) or ordinary text. Contents
// (messages, tool results, tool definitions) are always ordinary text, even
// when they spell a marker, so a tokenizer can keep them from becoming
// control tokens.
struct PromptPiece {
    std::string text;
    bool isMarker = false;
    friend bool operator==(const PromptPiece&, const PromptPiece&) = default;
};

// renderChatMLPrompt as pieces; their texts joined are exactly its bytes.
// The tool-call tags in an assistant turn's text are markers (the model wrote
// them as such); everything else of a message is ordinary text.
std::vector<PromptPiece> renderChatMLPromptPieces(const std::vector<ChatMessage>& messages,
                                                  const std::optional<std::vector<ToolDefinition>>& tools,
                                                  bool thinking);

// One user turn holding an image before the prompt ("<|vision_start|>", imageTokens "<|image_pad|>",
// "<|vision_end|>", all markers), then the opening of the assistant's reply. The prompt is ordinary
// text whatever it spells, so only this renderer places image tokens.
std::vector<PromptPiece> renderImagePromptPieces(std::string_view prompt, std::size_t imageTokens);

// The "# Tools" block for a non-empty list of tools, calling rules included.
std::string renderToolsBlock(const std::vector<ToolDefinition>& tools);

// One turn: "<|im_start|>" role "\n" trimmed content "<|im_end|>\n".
std::string renderChatTurn(std::string_view role, std::string_view content);

// One user turn holding a <tool_response> block per result, in order.
std::string renderToolResponses(const std::vector<std::string>& results);

} // namespace kelvor
