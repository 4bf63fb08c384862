#include "agent/AgentRunner.h"

#include "AgentFixtures.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvor::testing {
namespace {

using nlohmann::json;
using Chunk = AgentTurnChunk;

ToolCall call(std::string name, json arguments = json::object()) {
    return ToolCall{std::move(name), std::move(arguments)};
}

class AgentRunnerTest : public ::testing::Test, protected AgentStore {
protected:
    AgentContextResult run(AgentRunner& runner, bool withSink = true) {
        return runner.run("what did I read", history, "PROMPT", *repository, *backend, true, session, "S1",
                          withSink ? ChatEventSink([this](const ChatEvent& e) { events.push_back(e); })
                                   : ChatEventSink(),
                          {});
    }

    std::size_t modelCalls() const { return backend->calls(FakeLLMCall::Kind::streamAgentTurn).size(); }

    std::shared_ptr<FakeWebClient> web = std::make_shared<FakeWebClient>();
    AgentRunner runner{6, [this] { return web; }};
    std::vector<ChatMessage> history{ChatMessage::user("earlier"), ChatMessage::assistant("reply")};
    std::shared_ptr<SessionHandle> session = backend->makeSession();
    std::vector<ChatEvent> events;
};

TEST_F(AgentRunnerTest, AnAnswerWithoutToolsIsOneModelCall) {
    scriptTurn(*backend,
               {Chunk::prose("Hello"), Chunk::prose(" there"), Chunk::assistantText("Hello there")});
    const AgentContextResult result = run(runner);
    EXPECT_EQ(result.finalText, "Hello there");
    EXPECT_EQ(result.session, session);
    ASSERT_EQ(result.messages.size(), 5U);
    EXPECT_EQ(result.messages[0], ChatMessage::system("PROMPT"));
    EXPECT_EQ(result.messages[1], history[0]);
    EXPECT_EQ(result.messages[3], ChatMessage::user("what did I read"));
    EXPECT_EQ(result.messages[4], ChatMessage::assistant("Hello there"));
    EXPECT_EQ(events, (std::vector<ChatEvent>{{ChatEvent::Token{"Hello"}}, {ChatEvent::Token{" there"}}}));

    const auto calls = backend->calls(FakeLLMCall::Kind::streamAgentTurn);
    ASSERT_EQ(calls.size(), 1U);
    const GenerationOptions& options = *calls[0].options;
    EXPECT_EQ(options.tools, AgentRunner::toolCatalog());
    EXPECT_EQ(options.maxTokens, 16396);
    EXPECT_TRUE(options.useHeavy);
    EXPECT_EQ(options.session, session);
    EXPECT_EQ(options.temperature, std::nullopt);
    EXPECT_EQ(options.priority, std::nullopt);
    EXPECT_EQ(calls[0].priority, InferencePriority::interactive);
}

TEST_F(AgentRunnerTest, ToolRoundsRunInStreamOrderAndAreReported) {
    addEvent({});
    web->answer(std::vector<WebResult>{});
    scriptTurn(*backend, {Chunk::prose("Let me look."), Chunk::toolCall(call("web_search", {{"query", "q"}})),
                          Chunk::assistantText("Let me look.<tool_call>…</tool_call>")});
    scriptTurn(*backend, {Chunk::toolCall(call("search_events", {{"query", "budget"}})),
                          Chunk::toolCall(call("Nope"))});
    scriptTurn(*backend, {Chunk::prose("Done.")});
    const AgentContextResult result = run(runner);

    EXPECT_EQ(modelCalls(), 3U);
    EXPECT_EQ(result.finalText, "Done.");
    std::vector<std::string> shape;
    for (const ChatMessage& m : result.messages) {
        shape.push_back(m.role + ":" + m.name.value_or("") + ":" + m.rawAssistantText.value_or(""));
    }
    EXPECT_EQ(shape,
              (std::vector<std::string>{"system::", "user::", "assistant::", "user::",
                                        "assistant::Let me look.<tool_call>…</tool_call>", "tool:web_search:",
                                        "assistant::", "tool:search_events:", "tool:Nope:", "assistant::"}));
    EXPECT_EQ(result.messages[4].content, "Let me look.");
    EXPECT_EQ(result.messages[5].content, "No results found.");
    EXPECT_EQ(result.messages[6].content, "");
    EXPECT_EQ(result.messages[6].rawAssistantText, std::nullopt);
    EXPECT_TRUE(result.messages[7].content.starts_with("Found 1 event(s):"));
    EXPECT_EQ(result.messages[8].content, "[error: unknown tool 'Nope']");
    EXPECT_EQ(events, (std::vector<ChatEvent>{
                          {ChatEvent::Token{"Let me look."}},
                          {ChatEvent::ToolStarted{"web_search", {{"query", "q"}}}},
                          {ChatEvent::ToolFinished{"web_search", "No results found."}},
                          {ChatEvent::ToolStarted{"search_events", {{"query", "budget"}}}},
                          {ChatEvent::ToolFinished{"search_events", result.messages[7].content}},
                          {ChatEvent::ToolStarted{"Nope", json::object()}},
                          {ChatEvent::ToolFinished{"Nope", "[error: unknown tool 'Nope']"}},
                          {ChatEvent::Token{"Done."}},
                      }));
    // Each model call sees the conversation as it stood.
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::streamAgentTurn)[2].options->messages.size(), 9U);
}

TEST_F(AgentRunnerTest, ProfileUpdatesWithProseEndTheRun) {
    const json profile{{"profile", "Ada"}};
    struct Case {
        std::vector<Chunk> first;
        std::size_t expectedCalls;
        std::string finalText;
    };
    const std::vector<Case> cases{
        {{Chunk::prose("Noted."), Chunk::toolCall(call("update_user_profile", profile))}, 1, "Noted."},
        {{Chunk::toolCall(call("update_user_profile", profile))}, 2, "after"},
        {{Chunk::prose("Noted."), Chunk::toolCall(call("update_user_profile", profile)),
          Chunk::toolCall(call("search_events", {{"query", "x"}}))},
         2,
         "after"},
    };
    for (const Case& c : cases) {
        FakeLLMBackend fresh;
        scriptTurn(fresh, c.first);
        scriptTurn(fresh, {Chunk::prose("after")});
        const AgentContextResult result =
            runner.run("hi", {}, "P", *repository, fresh, false, nullptr, "S1", {}, {});
        EXPECT_EQ(fresh.calls(FakeLLMCall::Kind::streamAgentTurn).size(), c.expectedCalls);
        EXPECT_EQ(result.finalText, c.finalText);
        EXPECT_EQ(repository->userProfile(), "Ada");
    }
}

TEST_F(AgentRunnerTest, TheClosingTurnIgnoresItsToolCalls) {
    for (int turn = 0; turn < 6; ++turn) {
        scriptTurn(*backend,
                   {Chunk::toolCall(call("update_user_profile", {{"profile", std::to_string(turn)}}))});
    }
    scriptTurn(*backend, {Chunk::prose("Final"),
                          Chunk::toolCall(call("update_user_profile", {{"profile", "ignored"}}))});
    const AgentContextResult result = run(runner);
    EXPECT_EQ(modelCalls(), 7U);
    EXPECT_EQ(result.finalText, "Final");
    EXPECT_EQ(repository->userProfile(), "5");
    EXPECT_EQ(result.messages.back(), ChatMessage::assistant("Final"));
    EXPECT_EQ(std::count_if(
                  events.begin(), events.end(),
                  [](const ChatEvent& e) { return std::holds_alternative<ChatEvent::ToolStarted>(e.value); }),
              6);

    AgentRunner none(0, [this] { return web; });
    scriptTurn(*backend, {Chunk::toolCall(call("update_user_profile", {{"profile", "zero"}}))});
    const AgentContextResult closing = run(none, false);
    EXPECT_EQ(modelCalls(), 8U);
    EXPECT_EQ(closing.finalText, "");
    EXPECT_EQ(closing.messages.back().role, "user");
    EXPECT_EQ(repository->userProfile(), "5");
}

TEST_F(AgentRunnerTest, AFailingStreamEndsTheRun) {
    scriptTurn(*backend, {Chunk::toolCall(call("update_user_profile", {{"profile", "a"}}))});
    scriptTurn(*backend, {Chunk::toolCall(call("update_user_profile", {{"profile", "b"}}))});
    scriptTurn(*backend, {Chunk::prose("par")}, std::make_exception_ptr(std::runtime_error("model broke")));
    EXPECT_THROW(run(runner), std::runtime_error);
    EXPECT_EQ(modelCalls(), 3U);
    EXPECT_EQ(events.back(), (ChatEvent{ChatEvent::Token{"par"}}));
}

TEST_F(AgentRunnerTest, SummaryAndPrefill) {
    runner.prefillSession(history, "P", *backend, true, nullptr);
    EXPECT_TRUE(backend->calls(FakeLLMCall::Kind::generate).empty());

    runner.prefillSession(history, "P", *backend, false, session);
    backend->scriptReply(std::string("  A summary.\n"));
    EXPECT_EQ(runner.summarizeForCompaction(history, "P", *backend, true, session), "A summary.");
    const auto calls = backend->calls(FakeLLMCall::Kind::generate);
    ASSERT_EQ(calls.size(), 2U);
    const GenerationOptions& prefill = *calls[0].options;
    EXPECT_EQ(prefill.maxTokens, 1);
    EXPECT_EQ(prefill.messages.size(), 3U);
    EXPECT_EQ(prefill.thinking, false);
    EXPECT_EQ(prefill.priority, InferencePriority::interactive);
    const GenerationOptions& summary = *calls[1].options;
    EXPECT_EQ(summary.maxTokens, 1024);
    EXPECT_EQ(summary.temperature, 0.3);
    EXPECT_EQ(summary.session, session);
    EXPECT_EQ(summary.messages.back(), ChatMessage::user(AgentRunner::compactionRequest()));
    EXPECT_EQ(summary.tools, AgentRunner::toolCatalog());

    backend->failCalls(std::make_exception_ptr(std::runtime_error("no model")));
    EXPECT_EQ(runner.summarizeForCompaction(history, "P", *backend, true, session), "");
    EXPECT_NO_THROW(runner.prefillSession(history, "P", *backend, true, session));
}

} // namespace
} // namespace kelvor::testing
