#include "inference/Vocabulary.h"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace kelvor;
using nlohmann::json;

namespace {

ChatMessage fullMessage() {
    ChatMessage m;
    m.role = "assistant";
    m.content = "caf\xC3\xA9";
    m.toolCallID = "call-1";
    m.name = "search_events";
    m.createdAt = "2025-03-01 14:05:09";
    m.attachmentRefs = {ChatAttachmentRef{"a1", "notes.pdf", "/data/a1.pdf", "application/pdf", 1234}};
    m.rawAssistantText = "raw";
    m.messageID = 42;
    return m;
}

TEST(Vocabulary, ChatMessageEqualityComparesAllEightFields) {
    const ChatMessage base = fullMessage();
    EXPECT_EQ(base, fullMessage());

    ChatMessage decomposed = fullMessage();
    decomposed.content = "cafe\xCC\x81";
    EXPECT_EQ(base, decomposed) << "texts compare by canonical equivalence";

    const std::vector<std::function<void(ChatMessage&)>> changes = {
        [](ChatMessage& m) { m.role = "user"; },
        [](ChatMessage& m) { m.content = "other"; },
        [](ChatMessage& m) { m.toolCallID.reset(); },
        [](ChatMessage& m) { m.name = "other"; },
        [](ChatMessage& m) { m.createdAt.reset(); },
        [](ChatMessage& m) { m.attachmentRefs[0].byteSize = 1; },
        [](ChatMessage& m) { m.attachmentRefs[0].mimeType.reset(); },
        [](ChatMessage& m) { m.attachmentRefs.push_back(m.attachmentRefs[0]); },
        [](ChatMessage& m) { m.rawAssistantText.reset(); },
        [](ChatMessage& m) { m.messageID = 43; },
        [](ChatMessage& m) { m.messageID.reset(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        ChatMessage changed = fullMessage();
        changes[i](changed);
        EXPECT_NE(base, changed) << "change " << i;
    }
}

TEST(Vocabulary, FactoriesBuildTheUsualMessages) {
    const ChatMessage tool = ChatMessage::tool("result", "web_search");
    EXPECT_EQ(tool.role, "tool");
    EXPECT_EQ(tool.content, "result");
    EXPECT_EQ(tool.name, "web_search");
    EXPECT_FALSE(tool.messageID);
    EXPECT_EQ(ChatMessage::user("hi").role, "user");
}

TEST(Vocabulary, ToolCallEqualityIsDeepOnArguments) {
    const ToolCall a{"search", json::parse(R"({"query":"lunch","limit":5,"opts":{"x":[1,2]}})")};
    const ToolCall reordered{"search", json::parse(R"({"opts":{"x":[1,2.0]},"limit":5,"query":"lunch"})")};
    EXPECT_EQ(a, reordered);
    EXPECT_NE(a, (ToolCall{"search", json::parse(R"({"query":"lunch","limit":5,"opts":{"x":[1,2,3]}})")}));
    EXPECT_NE(a, (ToolCall{"search", json::parse(R"({"query":"lunch","limit":5})")}));
    EXPECT_NE(a, (ToolCall{"find", a.arguments}));
    EXPECT_NE((ToolCall{"t", json::parse(R"({"flag":true})")}),
              (ToolCall{"t", json::parse(R"({"flag":1})")}));
}

TEST(Vocabulary, LLMResponseEquality) {
    const LLMResponse a{"answer", {ToolCall{"t", json::object()}}, std::nullopt};
    EXPECT_EQ(a, (LLMResponse{"answer", {ToolCall{"t", json::object()}}, std::nullopt}));
    EXPECT_NE(a, (LLMResponse{"answer", {}, std::nullopt}));
    EXPECT_NE(a, (LLMResponse{"answer", {ToolCall{"t", json::object()}}, "thought"}));
    EXPECT_NE(a, (LLMResponse{std::nullopt, {ToolCall{"t", json::object()}}, std::nullopt}));
    EXPECT_TRUE(a.hasToolCalls());
    EXPECT_FALSE(LLMResponse{}.hasToolCalls());
}

TEST(Vocabulary, AgentTurnChunks) {
    EXPECT_EQ(AgentTurnChunk::prose("x"), AgentTurnChunk::prose("x"));
    EXPECT_NE(AgentTurnChunk::prose("x"), AgentTurnChunk::assistantText("x"));
    const auto call = AgentTurnChunk::toolCall(ToolCall{"t", json{{"a", 1}}});
    EXPECT_EQ(call.kind(), AgentTurnChunk::Kind::toolCall);
    EXPECT_EQ(call.call().name, "t");
    EXPECT_EQ(call, AgentTurnChunk::toolCall(ToolCall{"t", json{{"a", 1.0}}}));
}

TEST(Vocabulary, InferencePriorityValues) {
    EXPECT_EQ(inferencePriorityFromRaw(5), std::nullopt);
    EXPECT_EQ(inferencePriorityFromRaw(10), InferencePriority::interactive);
    EXPECT_EQ(rawValue(InferencePriority::background), 0);
    EXPECT_LT(InferencePriority::background, InferencePriority::interactive);
    const std::unordered_set<InferencePriority> set{InferencePriority::background,
                                                    InferencePriority::background};
    EXPECT_EQ(set.size(), 1u);
}

} // namespace
