#include "AgentFixtures.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

// An agent that appends scripted messages after the user message and answers
// with a scripted final text.
class ScriptedAgent final : public AgentRunning {
public:
    std::vector<ChatMessage> added;
    std::string finalText;

    AgentContextResult run(const std::string& userText, const std::vector<ChatMessage>& history,
                           const std::string& systemPrompt, MemoryRepository&, LLMBackend&, bool,
                           const std::shared_ptr<SessionHandle>& session, const std::string&,
                           const ChatEventSink&, std::stop_token) override {
        std::vector<ChatMessage> messages{ChatMessage::system(systemPrompt)};
        messages.insert(messages.end(), history.begin(), history.end());
        messages.push_back(ChatMessage::user(userText));
        messages.insert(messages.end(), added.begin(), added.end());
        return {messages, session, finalText};
    }
    std::string summarizeForCompaction(const std::vector<ChatMessage>&, const std::string&, LLMBackend&, bool,
                                       const std::shared_ptr<SessionHandle>&) override {
        return {};
    }
    void prefillSession(const std::vector<ChatMessage>&, const std::string&, LLMBackend&, bool,
                        const std::shared_ptr<SessionHandle>&) override {}
};

class ChatPersistenceTest : public ::testing::Test, protected ChatStore {
protected:
    std::vector<std::string> storedAfterQuestion(std::vector<ChatMessage> added, std::string finalText) {
        scripted->added = std::move(added);
        scripted->finalText = std::move(finalText);
        ChatServiceParts p = parts();
        p.agent = scripted;
        const std::string id = "0E984725-C51C-4BF4-9960-E1C80E27AB" + std::to_string(10 + runs++);
        repository->createChatSession(id);
        auto service = ChatService::make(id, p, {}, std::nullopt);
        EXPECT_FALSE(collect(service->send("question", {})).error);
        std::vector<std::string> stored;
        for (const ChatMessageRow& row : repository->chatMessages(id)) {
            stored.push_back(row.role + ":" + row.content + (row.toolName ? "@" + *row.toolName : ""));
        }
        return stored;
    }

    std::shared_ptr<ScriptedAgent> scripted = std::make_shared<ScriptedAgent>();
    int runs = 0;
};

TEST_F(ChatPersistenceTest, AClosingAnswerIsAddedOnlyWhenMissing) {
    using Stored = std::vector<std::string>;
    EXPECT_EQ(storedAfterQuestion({ChatMessage::assistant("Answer")}, "Answer"),
              (Stored{"user:question", "assistant:Answer"}));
    EXPECT_EQ(storedAfterQuestion({ChatMessage::tool("r", "web_search")}, "Answer"),
              (Stored{"user:question", "tool:r@web_search", "assistant:Answer"}));
    EXPECT_EQ(
        storedAfterQuestion({ChatMessage::assistant("Answer"), ChatMessage::tool("r", "update_user_profile")},
                            "Answer"),
        (Stored{"user:question", "assistant:Answer", "tool:r@update_user_profile"}));
    EXPECT_EQ(storedAfterQuestion({ChatMessage::tool("r", "web_search")}, ""),
              (Stored{"user:question", "tool:r@web_search", "assistant:"}));
    EXPECT_EQ(storedAfterQuestion({ChatMessage::tool("r", "web_search"), ChatMessage::assistant("")}, ""),
              (Stored{"user:question", "tool:r@web_search", "assistant:"}));
    EXPECT_EQ(storedAfterQuestion({}, ""), (Stored{"user:question", "assistant:"}));
}

} // namespace
} // namespace kelvor::testing
