#include "inference/PromptRenderer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kelvor;
using nlohmann::json;

namespace {

const std::string rules =
    "\n\nIf you choose to call a function, reply only in this XML format:\n\n<tool_call>\n"
    "<function=example_function_name>\n<parameter=example_parameter>\nvalue\n</parameter>\n</function>\n"
    "</tool_call>\n\nRules:\n- Put each function call inside <tool_call> tags.\n"
    "- Put the function name in <function=name>.\n- Put each argument in its own <parameter=name> block.\n"
    "- Include all required parameters.\n- You may write normal text before the first tool call, but not "
    "after "
    "it.\n- If no tool is useful, answer normally.";

const ToolDefinition searchTool{json::parse(R"({
    "type": "function",
    "function": {
        "name": "search_events",
        "description": "Search the user's screen events / history.",
        "parameters": {"type": "object", "required": ["query"],
                       "properties": {"query": {"type": "string"}, "limit": {"type": "integer"}}}
    }
})")};

const std::string searchToolJson =
    R"({"function":{"description":"Search the user's screen events / history.","name":"search_events",)"
    R"("parameters":{"properties":{"limit":{"type":"integer"},"query":{"type":"string"}},"required":["query"],)"
    R"("type":"object"}},"type":"function"})";

ChatMessage assistantWithRaw(std::string content, std::string raw) {
    ChatMessage m = ChatMessage::assistant(std::move(content));
    m.rawAssistantText = std::move(raw);
    return m;
}

TEST(PromptRenderer, CallingRulesAreFixed) {
    EXPECT_EQ(rules.size(), 493u);
}

TEST(PromptRenderer, SystemAndUserWithoutTools) {
    const std::vector<ChatMessage> messages = {ChatMessage::system("Be brief."), ChatMessage::user(" Hi ")};
    EXPECT_EQ(renderChatMLPrompt(messages, std::nullopt, false),
              "<|im_start|>system\nBe brief.<|im_end|>\n"
              "<|im_start|>user\nHi<|im_end|>\n"
              "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    EXPECT_EQ(renderChatMLPrompt(messages, std::nullopt, true), "<|im_start|>system\nBe brief.<|im_end|>\n"
                                                                "<|im_start|>user\nHi<|im_end|>\n"
                                                                "<|im_start|>assistant\n<think>\n");
}

TEST(PromptRenderer, ConversationWithToolsAndThinkingOff) {
    std::vector<ChatMessage> messages = {
        ChatMessage::system("  Be brief.\n"),
        ChatMessage::user("What did I eat?"),
        assistantWithRaw("Let me check.",
                         "Let me check.\n<tool_call>\n<function=search_events>\n"
                         "<parameter=query>\nlunch\n</parameter>\n</function>\n</tool_call>"),
        ChatMessage::tool("  Salad at noon. ", "search_events"),
        ChatMessage::tool("Soup at 7.", "search_events"),
        ChatMessage::tool("", "search_events"),
        ChatMessage::user("Thanks"),
        ChatMessage::assistant(" You're welcome. "),
        ChatMessage::system("Later instructions"),
        ChatMessage::make("Narrator", "odd role"),
    };
    const std::string expected =
        "<|im_start|>system\n# Tools\n\nYou have access to the following functions:\n\n<tools>\n" +
        searchToolJson + "\n</tools>" + rules +
        "\n\nBe brief.<|im_end|>\n"
        "<|im_start|>user\nWhat did I eat?<|im_end|>\n"
        "<|im_start|>assistant\n<think>\n\n</think>\n\nLet me check.\n<tool_call>\n<function=search_events>\n"
        "<parameter=query>\nlunch\n</parameter>\n</function>\n</tool_call><|im_end|>\n"
        "<|im_start|>user\n<tool_response>\nSalad at noon.\n</tool_response>\n<tool_response>\nSoup at 7.\n"
        "</tool_response>\n<tool_response>\n\n</tool_response><|im_end|>\n"
        "<|im_start|>user\nThanks<|im_end|>\n"
        "<|im_start|>assistant\n<think>\n\n</think>\n\nYou're welcome.<|im_end|>\n"
        "<|im_start|>user\nLater instructions<|im_end|>\n"
        "<|im_start|>user\nodd role<|im_end|>\n"
        "<|im_start|>assistant\n<think>\n\n</think>\n\n";
    EXPECT_EQ(renderChatMLPrompt(messages, std::vector<ToolDefinition>{searchTool}, false), expected);
}

TEST(PromptRenderer, ConversationWithToolsAndThinkingOn) {
    const std::vector<ChatMessage> messages = {ChatMessage::make("USER", "Hi"),
                                               ChatMessage::assistant("Hello."), ChatMessage::user("Search")};
    const std::string expected =
        "<|im_start|>system\n# Tools\n\nYou have access to the following functions:\n\n<tools>\n" +
        searchToolJson + "\n" + R"({"name":"b"})" + "\n</tools>" + rules +
        "<|im_end|>\n"
        "<|im_start|>user\nHi<|im_end|>\n"
        "<|im_start|>assistant\nHello.<|im_end|>\n"
        "<|im_start|>user\nSearch<|im_end|>\n"
        "<|im_start|>assistant\n<think>\n";
    const std::vector<ToolDefinition> tools = {searchTool, ToolDefinition{json::object()},
                                               ToolDefinition{json{{"name", "b"}}}};
    EXPECT_EQ(renderChatMLPrompt(messages, tools, true), expected);
}

TEST(PromptRenderer, EmptySystemMessageWithToolsIsConsumed) {
    const std::vector<ChatMessage> messages = {ChatMessage::system("  "), ChatMessage::user("Hi")};
    EXPECT_EQ(renderChatMLPrompt(messages, std::vector<ToolDefinition>{searchTool}, false),
              "<|im_start|>system\n" + renderToolsBlock({searchTool}) +
                  "<|im_end|>\n"
                  "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST(PromptRenderer, OnlyEmptyToolPayloadsMeanNoTools) {
    const std::vector<ChatMessage> messages = {ChatMessage::user("Hi")};
    EXPECT_EQ(renderChatMLPrompt(messages, std::vector<ToolDefinition>{ToolDefinition{}}, false),
              renderChatMLPrompt(messages, std::nullopt, false));
    EXPECT_EQ(renderChatMLPrompt(messages, std::vector<ToolDefinition>{}, false),
              "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
}

TEST(PromptRenderer, EmptyConversation) {
    EXPECT_EQ(renderChatMLPrompt({}, std::nullopt, false), "<|im_start|>assistant\n<think>\n\n</think>\n\n");
    EXPECT_EQ(renderChatMLPrompt({}, std::nullopt, true), "<|im_start|>assistant\n<think>\n");
}

TEST(PromptRenderer, PiecesAndByteStability) {
    EXPECT_EQ(renderChatTurn("user", "\n x \n"), "<|im_start|>user\nx<|im_end|>\n");
    EXPECT_EQ(renderToolResponses({" a ", "b"}),
              "<|im_start|>user\n<tool_response>\na\n</tool_response>\n<tool_response>\nb\n</tool_response>"
              "<|im_end|>\n");
    // Slashes stay unescaped and non-ASCII text stays UTF-8.
    const ToolDefinition tool{json{{"d", "a/b caf\xC3\xA9 \"q\""}}};
    EXPECT_EQ(renderToolsBlock({tool}), "# Tools\n\nYou have access to the following functions:\n\n<tools>\n"
                                        R"({"d":"a/b caf)"
                                        "\xC3\xA9"
                                        R"( \"q\""})"
                                        "\n</tools>" +
                                            rules);
}

} // namespace
