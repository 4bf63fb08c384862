#include "AgentFixtures.h"
#include "agent/ChatTurnAttachments.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Chunk = AgentTurnChunk;

ToolCall toolCall(std::string name, json arguments) {
    return ToolCall{std::move(name), std::move(arguments)};
}

std::vector<std::string> roles(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> names;
    for (const ChatMessage& message : messages) {
        names.push_back(message.role);
    }
    return names;
}

// An attachment indexer that answers every turn with a fixed context.
class FixedAttachments final : public ChatTurnAttachments {
public:
    void scheduleExtension(const std::string& sessionID) override { extended.push_back(sessionID); }
    TurnContext turnAttachmentContext(const std::vector<std::string>& ids, const std::string&,
                                      MemoryRepository&, bool reminderWanted) override {
        reminders.push_back(reminderWanted);
        TurnContext context;
        if (!ids.empty()) {
            context.metadata = {{"attachments",
                                 {{{"id", ids[0]},
                                   {"file_name", "a.txt"},
                                   {"local_path", "/x/a.txt"},
                                   {"mime_type", "text/plain"},
                                   {"byte_size", 3}}}}};
            context.contextText = "<attached_files>a.txt</attached_files>";
        }
        return context;
    }
    std::vector<std::string> extended;
    std::vector<bool> reminders;
};

class ChatServiceTest : public ::testing::Test, protected ChatStore {
protected:
    std::shared_ptr<ChatService> service = makeService();
};

TEST_F(ChatServiceTest, ATurnWithTwoToolRoundsStreamsInOrderAndIsStored) {
    addEvent({});
    scriptTurn(*backend,
               {Chunk::prose("Looking."), Chunk::toolCall(toolCall("search_events", {{"query", "budget"}})),
                Chunk::assistantText("Looking.<tool_call>1</tool_call>")});
    scriptTurn(*backend, {Chunk::toolCall(toolCall("update_user_profile", {{"profile", "Ada"}}))});
    scriptTurn(*backend, {Chunk::prose("You read "), Chunk::prose("Docs.")});
    const Outcome outcome = collect(service->send("  what did I read?\n", {}));
    ASSERT_FALSE(outcome.error);

    std::vector<std::size_t> kinds;
    for (const ChatEvent& event : outcome.events) {
        kinds.push_back(event.value.index());
    }
    using V = ChatEvent::Value;
    const std::vector<std::size_t> expected{
        V(ChatEvent::Token{}).index(),        V(ChatEvent::ToolStarted{}).index(),
        V(ChatEvent::ToolFinished{}).index(), V(ChatEvent::ToolStarted{}).index(),
        V(ChatEvent::ToolFinished{}).index(), V(ChatEvent::Token{}).index(),
        V(ChatEvent::Token{}).index(),        V(ChatEvent::Final{}).index()};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(outcome.events.back(), (ChatEvent{ChatEvent::Final{"You read Docs."}}));

    const auto rows = repository->chatMessages(sessionID);
    EXPECT_EQ(storedRoles(),
              (std::vector<std::string>{"user", "assistant", "tool", "assistant", "tool", "assistant"}));
    EXPECT_EQ(rows[0].content, "what did I read?");
    EXPECT_EQ(rows[1].metadata, (json{{"raw_assistant_text", "Looking.<tool_call>1</tool_call>"}}));
    EXPECT_EQ(rows[2].toolName, "search_events");
    EXPECT_EQ(rows[5].content, "You read Docs.");
    EXPECT_EQ(roles(service->transcript()), storedRoles());
    EXPECT_EQ(service->approxTokens(), ChatService::estimateTokens(service->transcript(), 3.5));
    EXPECT_FALSE(service->hasTurnInFlight());
    EXPECT_FALSE(gate->isForegroundActive());
    EXPECT_FALSE(turnGate->isHeld());

    // The agent saw the prompt with the service's date and the profile as it was.
    const auto turns = backend->calls(FakeLLMCall::Kind::streamAgentTurn);
    const std::string& prompt = turns[0].options->messages[0].content;
    EXPECT_NE(prompt.find("Today's date is 2027-01-05."), std::string::npos);
    EXPECT_NE(prompt.find("Nothing is recorded about the user yet."), std::string::npos);
    EXPECT_EQ(turns[0].priority, InferencePriority::interactive);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::leaseChatModel).size(), 1U);
}

TEST_F(ChatServiceTest, BlankTextsAndCommandsStoreNothing) {
    EXPECT_TRUE(collect(service->send(" \n ", {})).events.empty());
    const Outcome quit =
        collect(service->send("  /quit  ", {ChatAttachmentRef{"A", "a.txt", "/tmp/a", {}, 1}}));
    EXPECT_EQ(quit.events, (std::vector<ChatEvent>{{ChatEvent::Final{"Bye."}}}));
    EXPECT_TRUE(storedRoles().empty());
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::streamAgentTurn).empty());
}

TEST_F(ChatServiceTest, AttachmentsNeedAnIndexerToBeChecked) {
    const Outcome outcome = collect(service->send(" ", {ChatAttachmentRef{"A", "a.txt", "/tmp/a", {}, 1}}));
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), ChatError);
    EXPECT_TRUE(storedRoles().empty());
    EXPECT_FALSE(gate->isForegroundActive());
    EXPECT_FALSE(turnGate->isHeld());
}

TEST_F(ChatServiceTest, AttachmentContextIsStoredBeforeTheUserMessage) {
    const auto attachments = std::make_shared<FixedAttachments>();
    ChatServiceParts p = parts();
    p.attachmentIndexer = attachments;
    p.turnGate = nullptr;
    service = ChatService::make(sessionID, p, {}, std::nullopt);

    scriptTurn(*backend, {Chunk::prose("Read it.")});
    const Outcome first = collect(service->send("  ", {ChatAttachmentRef{"A", "a.txt", "/x/a.txt", {}, 3}}));
    EXPECT_EQ(first.events,
              (std::vector<ChatEvent>{{ChatEvent::Token{"Read it."}}, {ChatEvent::Final{"Read it."}}}));
    const auto rows = repository->chatMessages(sessionID);
    EXPECT_EQ(storedRoles(), (std::vector<std::string>{"system", "user", "assistant"}));
    EXPECT_EQ(rows[0].content, "<attached_files>a.txt</attached_files>");
    EXPECT_EQ(rows[1].content, "");
    EXPECT_EQ(ChatService::attachmentRefsFromMetadata(rows[1].metadata).at(0).mimeType, "text/plain");
    EXPECT_EQ(service->transcript()[1].attachmentRefs.size(), 1U);
    // The agent's history holds the context message, not the user message.
    const auto agentMessages = backend->calls(FakeLLMCall::Kind::streamAgentTurn)[0].options->messages;
    EXPECT_EQ(roles(agentMessages), (std::vector<std::string>{"system", "system", "user"}));
    EXPECT_EQ(attachments->extended, std::vector<std::string>{sessionID});

    // A rolled-back turn takes its context message with it.
    backend->blockCalls();
    {
        Stream<ChatEvent> stream =
            service->send("more", {ChatAttachmentRef{"B", "b.txt", "/x/b.txt", {}, 3}});
        backend->awaitBlockedCalls(1);
        EXPECT_EQ(storedRoles().size(), 5U);
        stream.cancel();
    }
    backend->releaseCalls();
    EXPECT_EQ(storedRoles().size(), 3U);
    EXPECT_EQ(service->transcript().size(), 3U);

    // More than four user messages after the last system message ask for the reminder.
    for (int i = 0; i < 5; ++i) {
        scriptTurn(*backend, {Chunk::prose("ok")});
        collect(service->send("q" + std::to_string(i), {}));
    }
    EXPECT_EQ(attachments->reminders, (std::vector<bool>{false, false, false, false, false, false, true}));
}

TEST_F(ChatServiceTest, EndingTheStreamMidTurnRollsBack) {
    scriptTurn(*backend, {Chunk::prose("Hi")});
    ASSERT_FALSE(collect(service->send("first", {})).error);
    const auto before = service->transcript();

    backend->blockCalls();
    {
        Stream<ChatEvent> stream = service->send("second", {});
        backend->awaitBlockedCalls(1);
        EXPECT_TRUE(service->hasTurnInFlight());
        EXPECT_EQ(storedRoles().size(), 3U);
        stream.cancel();
    } // waits for the turn to end
    backend->releaseCalls();
    EXPECT_EQ(service->transcript(), before);
    EXPECT_EQ(storedRoles(), (std::vector<std::string>{"user", "assistant"}));
    EXPECT_EQ(service->approxTokens(), ChatService::estimateTokens(before, 3.5));
    EXPECT_FALSE(service->hasTurnInFlight());
    EXPECT_FALSE(service->hasKVSession());
    EXPECT_FALSE(turnGate->isHeld());
}

TEST_F(ChatServiceTest, CancelTurnKeepsTheAnswerButStoresNothing) {
    backend->blockCalls();
    scriptTurn(*backend, {Chunk::prose("Partial answer")});
    Stream<ChatEvent> stream = service->send("question", {});
    backend->awaitBlockedCalls(1);
    service->cancelTurn();
    EXPECT_TRUE(storedRoles().empty());
    backend->releaseCalls();
    const Outcome outcome = collect(std::move(stream));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.events.back(), (ChatEvent{ChatEvent::Final{"Partial answer"}}));
    EXPECT_TRUE(storedRoles().empty());
    EXPECT_TRUE(service->transcript().empty());
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::resetSession).size(), 1U);
}

TEST_F(ChatServiceTest, AFailedAgentRunKeepsTheQuestion) {
    scriptTurn(*backend, {}, std::make_exception_ptr(std::runtime_error("model broke")));
    const Outcome failed = collect(service->send("question", {}));
    ASSERT_TRUE(failed.error);
    EXPECT_THROW(std::rethrow_exception(failed.error), std::runtime_error);
    EXPECT_EQ(storedRoles(), (std::vector<std::string>{"user"}));
    EXPECT_FALSE(service->hasKVSession());
    EXPECT_FALSE(service->hasTurnInFlight());

    scriptTurn(*backend, {Chunk::prose("Now it works")});
    ASSERT_FALSE(collect(service->send("again", {})).error);
    const auto turns = backend->calls(FakeLLMCall::Kind::streamAgentTurn);
    EXPECT_EQ(roles(turns.back().options->messages), (std::vector<std::string>{"system", "user", "user"}));
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::makeSession).size(), 2U);
    EXPECT_EQ(storedRoles(), (std::vector<std::string>{"user", "user", "assistant"}));
}

TEST_F(ChatServiceTest, TurnsQueueBehindTheGate) {
    auto held = turnGate->tryAcquire();
    ASSERT_TRUE(held);
    scriptTurn(*backend, {Chunk::prose("Answer")});
    Stream<ChatEvent> stream = service->send("question", {});
    EXPECT_EQ(stream.next(), (ChatEvent{ChatEvent::Queued{}}));
    // Waiting in the gate is not in flight: a second send also waits.
    EXPECT_FALSE(service->hasTurnInFlight());
    held->release();
    const Outcome rest = collect(std::move(stream));
    EXPECT_EQ(rest.events.front(), (ChatEvent{ChatEvent::Started{}}));
    EXPECT_EQ(rest.events.back(), (ChatEvent{ChatEvent::Final{"Answer"}}));

    // A consumer that gives up while queued leaves nothing behind.
    held = turnGate->tryAcquire();
    {
        Stream<ChatEvent> waiting = service->send("never runs", {});
        EXPECT_EQ(waiting.next(), (ChatEvent{ChatEvent::Queued{}}));
    }
    EXPECT_EQ(turnGate->waiterCount(), 0U);
    held->release();
    EXPECT_EQ(storedRoles().size(), 2U);
}

TEST_F(ChatServiceTest, ASecondSendWhileInFlightIsRefused) {
    backend->blockCalls();
    Stream<ChatEvent> first = service->send("first", {});
    backend->awaitBlockedCalls(1);
    const Outcome second = collect(service->send("second", {}));
    ASSERT_TRUE(second.error);
    try {
        std::rethrow_exception(second.error);
    } catch (const ChatError& error) {
        EXPECT_EQ(error, ChatError::turnInProgress());
    }
    // Commands still run.
    EXPECT_EQ(collect(service->send("/quit", {})).events.back(), (ChatEvent{ChatEvent::Final{"Bye."}}));
    backend->releaseCalls();
    EXPECT_FALSE(collect(std::move(first)).error);
}

TEST_F(ChatServiceTest, RestoreAndHistoryAfterReopening) {
    scriptTurn(*backend, {Chunk::prose("One")});
    collect(service->send("first", {}));
    scriptTurn(*backend, {Chunk::prose("Two")});
    collect(service->send("second", {}));
    const auto rows = repository->chatMessages(sessionID);

    const auto reopened = ChatService::restore(sessionID, parts());
    EXPECT_EQ(reopened->transcript(), service->transcript());
    EXPECT_EQ(reopened->approxTokens(), service->approxTokens());

    repository->upsertChatCompaction(sessionID, "They talked.", rows[1].id);
    const auto compacted = ChatService::restore(sessionID, parts());
    EXPECT_EQ(roles(compacted->transcript()), (std::vector<std::string>{"user", "assistant"}));
    EXPECT_EQ(compacted->transcript()[0].content, "second");
    EXPECT_EQ(compacted->summaryHead(),
              ChatMessage::system("[Summary of earlier conversation]\nThey talked."));
    EXPECT_EQ(compacted->contextMessages().size(), 3U);
    EXPECT_EQ(compacted->loadHistory().size(), 4U);
    EXPECT_EQ(compacted->loadHistory()[3].messageID, rows[3].id);

    const auto created = ChatService::restore("0E984725-C51C-4BF4-9960-E1C80E27ABA0", parts());
    EXPECT_TRUE(created->transcript().empty());
    EXPECT_TRUE(repository->chatSession("0E984725-C51C-4BF4-9960-E1C80E27ABA0"));
}

TEST_F(ChatServiceTest, MessagesFromRows) {
    ChatMessageRow row;
    row.id = 7;
    row.role = "user";
    row.content = "see file";
    row.createdAt = "2024-05-06T10:00:00Z";
    row.metadata = {{"attachments",
                     {{{"id", "A"},
                       {"file_name", "a.pdf"},
                       {"local_path", "/x/a.pdf"},
                       {"mime_type", ""},
                       {"byte_size", 9}},
                      {{"id", "B"}}}},
                    {"raw_assistant_text", "<raw>"}};
    const ChatMessage message = ChatService::messageFromRow(row);
    EXPECT_EQ(message.messageID, 7);
    EXPECT_EQ(message.attachmentRefs,
              (std::vector<ChatAttachmentRef>{{"A", "a.pdf", "/x/a.pdf", std::nullopt, 9}}));
    EXPECT_EQ(message.rawAssistantText, "<raw>");
    EXPECT_EQ(ChatService::estimateTokens(ChatMessage::user("abcde"), 3.5), 6);
    EXPECT_EQ(ChatService::estimateTokens(ChatMessage::tool("abcde", "web"), 3.5), 7);
}

TEST_F(ChatServiceTest, UserTurnCountStopsAtTheLastSystemMessage) {
    auto counted =
        ChatService::make(sessionID, parts(),
                          {ChatMessage::user("a"), ChatMessage::system("ctx"), ChatMessage::user("b"),
                           ChatMessage::assistant("c"), ChatMessage::user("d")},
                          std::nullopt);
    EXPECT_EQ(counted->userTurnCount(), 2U);
}

} // namespace
} // namespace kelvor::testing
