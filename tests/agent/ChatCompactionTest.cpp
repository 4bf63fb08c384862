#include "AgentFixtures.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

ChatMessage stored(ChatMessage message, std::optional<std::int64_t> id) {
    message.messageID = id;
    return message;
}

// A transcript of user messages at the given positions; other positions are
// assistant messages of `size` characters.
std::vector<ChatMessage> transcriptOf(std::size_t length, const std::vector<std::size_t>& users,
                                      std::size_t size) {
    std::vector<ChatMessage> messages;
    for (std::size_t i = 0; i < length; ++i) {
        const bool user = std::find(users.begin(), users.end(), i) != users.end();
        messages.push_back(
            stored(user ? ChatMessage::user("u") : ChatMessage::assistant(std::string(size, 'a')),
                   static_cast<std::int64_t>(100 + i)));
    }
    return messages;
}

class ChatCompactionTest : public ::testing::Test, protected ChatStore {
protected:
    std::shared_ptr<ChatService> serviceWith(std::vector<ChatMessage> transcript, std::int64_t target) {
        ChatServiceParts p = parts();
        p.policy.compactionTargetTokens = target;
        p.policy.compactionTriggerTokens = target;
        return ChatService::make(sessionID, p, std::move(transcript), std::nullopt);
    }
};

TEST_F(ChatCompactionTest, CutPlans) {
    // Each assistant message estimates 35 / 3.5 + 4 = 14 tokens, each user message 5.
    const auto users = std::vector<std::size_t>{0, 5, 9};
    const std::int64_t fromFive = 5 * 2 + 14 * 5; // positions 5..11
    const std::int64_t fromNine = 5 + 14 * 2;
    struct Case {
        std::int64_t target;
        std::optional<ChatService::PlannedCut> expected;
    };
    for (const Case& c : std::vector<Case>{{fromFive, ChatService::PlannedCut{5, 104}},
                                           {fromFive - 1, ChatService::PlannedCut{9, 108}},
                                           {fromNine - 1, ChatService::PlannedCut{9, 108}}}) {
        EXPECT_EQ(serviceWith(transcriptOf(12, users, 35), c.target)->compactionPlan(), c.expected)
            << c.target;
    }
    EXPECT_EQ(serviceWith(transcriptOf(12, {0}, 35), 1)->compactionPlan(), std::nullopt);

    // An attachment context message stays with its user message.
    auto withContext = transcriptOf(12, users, 35);
    withContext[4] = stored(ChatMessage::system("<attached_files>"), 104);
    EXPECT_EQ(serviceWith(withContext, 1)->compactionPlan(), (ChatService::PlannedCut{9, 108}));
    withContext[8] = stored(ChatMessage::system("<attached_files>"), 108);
    EXPECT_EQ(serviceWith(withContext, 1)->compactionPlan(), (ChatService::PlannedCut{8, 107}));

    // Messages without an id are passed over when the watermark is chosen.
    auto unstored = transcriptOf(12, users, 35);
    unstored[8].messageID.reset();
    unstored[7].messageID.reset();
    EXPECT_EQ(serviceWith(unstored, 1)->compactionPlan(), (ChatService::PlannedCut{9, 106}));
    for (ChatMessage& message : unstored) {
        message.messageID.reset();
    }
    EXPECT_EQ(serviceWith(unstored, 1)->compactionPlan(), std::nullopt);
}

TEST_F(ChatCompactionTest, CompactionReplacesTheHeadAndStoresTheWatermark) {
    auto service = serviceWith(transcriptOf(12, {0, 5, 9}, 35), 1);
    std::vector<ChatEvent> events;
    backend->scriptReply(std::string(""));
    service->compactIfNeeded("PROMPT", true, [&](const ChatEvent& e) { events.push_back(e); });
    EXPECT_EQ(events, (std::vector<ChatEvent>{{ChatEvent::Compacting{}}, {ChatEvent::Compacted{}}}));
    const std::string omitted = "[Earlier conversation omitted to stay within the context budget.]";
    EXPECT_EQ(service->summaryHead(), ChatService::summaryHeadMessage(omitted));
    EXPECT_EQ(service->transcript().size(), 3U);
    EXPECT_EQ(service->approxTokens(), ChatService::estimateTokens(service->contextMessages(), 3.5));
    const auto row = repository->chatCompaction(sessionID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->summary, omitted);
    EXPECT_EQ(row->uptoMessageID, 108);
    EXPECT_TRUE(service->hasKVSession());
    // The summary saw the whole conversation; the prefill the shortened one in a fresh session.
    const auto generations = backend->calls(FakeLLMCall::Kind::generate);
    ASSERT_EQ(generations.size(), 2U);
    EXPECT_EQ(generations[0].options->messages.size(), 14U);
    EXPECT_EQ(generations[1].options->messages.size(), 5U);
    EXPECT_EQ(generations[1].options->maxTokens, 1);
    EXPECT_NE(generations[1].options->session, nullptr);

    // A second compaction replaces the row; restore shows only the newest summary.
    auto again = serviceWith(transcriptOf(12, {0, 5, 9}, 35), 1);
    backend->scriptReply(std::string("Newer summary."));
    again->compactIfNeeded("PROMPT", true, {});
    EXPECT_EQ(repository->chatCompaction(sessionID)->summary, "Newer summary.");
}

TEST_F(ChatCompactionTest, ATurnPastTheTriggerCompactsBeforeItsFinalItem) {
    ChatServiceParts p = parts();
    p.policy.compactionTriggerTokens = 10;
    p.policy.compactionTargetTokens = 10;
    auto service = ChatService::make(sessionID, p, {}, std::nullopt);
    scriptTurn(*backend, {AgentTurnChunk::prose("First answer")});
    const auto first = collect(service->send("first question", {}));
    EXPECT_EQ(first.events.size(), 2U); // one user message: no plan yet
    scriptTurn(*backend, {AgentTurnChunk::prose("Second answer")});
    backend->scriptReply(std::string("Summary."));
    const auto second = collect(service->send("second question", {}));
    ASSERT_GE(second.events.size(), 3U);
    const std::size_t n = second.events.size();
    EXPECT_EQ(second.events[n - 3], (ChatEvent{ChatEvent::Compacting{}}));
    EXPECT_EQ(second.events[n - 2], (ChatEvent{ChatEvent::Compacted{}}));
    EXPECT_EQ(second.events[n - 1], (ChatEvent{ChatEvent::Final{"Second answer"}}));

    const auto reopened = ChatService::restore(sessionID, parts());
    EXPECT_EQ(reopened->transcript(), service->transcript());
    EXPECT_EQ(reopened->summaryHead(), ChatService::summaryHeadMessage("Summary."));
    EXPECT_EQ(reopened->loadHistory().size(), 4U);
}

} // namespace
} // namespace kelvor::testing
