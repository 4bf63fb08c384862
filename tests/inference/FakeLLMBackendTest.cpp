#include "support/FakeLLMBackend.h"

#include "runtime/CancelledError.h"
#include "runtime/Task.h"
#include "runtime/TaskContext.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace kelvor {
namespace {

using testing::FakeLLMBackend;
using testing::FakeLLMCall;
using Kind = FakeLLMCall::Kind;

GenerationOptions ask(const std::string& text, std::optional<InferencePriority> priority = std::nullopt) {
    GenerationOptions options;
    options.messages = {ChatMessage::user(text)};
    options.maxTokens = 128;
    options.useHeavy = true;
    options.temperature = 0.2;
    options.priority = priority;
    return options;
}

std::vector<std::string> drain(Stream<std::string> stream) {
    std::vector<std::string> pieces;
    while (auto piece = stream.next()) {
        pieces.push_back(*piece);
    }
    return pieces;
}

TEST(FakeLLMBackendTest, RepliesInScriptOrderThenTheDefault) {
    FakeLLMBackend backend;
    backend.scriptReply("first");
    LLMResponse withCall;
    withCall.toolCalls = {ToolCall{"search_events", {{"query", "lunch"}}}};
    backend.scriptReply(withCall);

    EXPECT_EQ(backend.generate(ask("a"), {}).content, "first");
    EXPECT_EQ(backend.generate(ask("b"), {}), withCall);
    EXPECT_EQ(backend.generate(ask("c"), {}), LLMResponse{});
}

TEST(FakeLLMBackendTest, RecordsOptionsPriorityAndKeepAlive) {
    FakeLLMBackend backend;
    withModelKeepAlive(45.0, [&] {
        withInferencePriority(InferencePriority::interactive, [&] {
            backend.generate(ask("mine"), {});
            backend.generate(ask("explicit", InferencePriority::background), {});
        });
    });
    backend.generate(ask("outside"), {});

    const auto calls = backend.calls(Kind::generate);
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].options->messages, std::vector<ChatMessage>{ChatMessage::user("mine")});
    EXPECT_EQ(calls[0].options->temperature, 0.2);
    EXPECT_EQ(calls[0].priority, InferencePriority::interactive);
    EXPECT_EQ(calls[0].modelKeepAliveOverride, 45.0);
    EXPECT_EQ(calls[1].priority, InferencePriority::background);
    EXPECT_EQ(calls[2].priority, InferencePriority::background);
    EXPECT_EQ(calls[2].modelKeepAliveOverride, std::nullopt);
}

TEST(FakeLLMBackendTest, StreamsReplayTheirPiecesAndError) {
    FakeLLMBackend backend;
    backend.scriptStream({"The ", "answer"});
    backend.scriptStream(
        testing::FakeStreamScript{{"partial"}, std::make_exception_ptr(std::runtime_error("oom"))});

    EXPECT_EQ(drain(backend.streamGenerate(ask("a"))), (std::vector<std::string>{"The ", "answer"}));
    auto failing = backend.streamGenerate(ask("b"));
    EXPECT_EQ(failing.next(), "partial");
    EXPECT_THROW(failing.next(), std::runtime_error);
    EXPECT_TRUE(drain(backend.streamGenerate(ask("c"))).empty());
}

TEST(FakeLLMBackendTest, AgentTurnReplaysItsScriptOrFallsBackToText) {
    FakeLLMBackend backend;
    ToolCall call{"web_search", {{"query", "weather"}}};
    backend.scriptAgentTurn(
        testing::FakeAgentTurnScript{{AgentTurnChunk::prose("Let me look."), AgentTurnChunk::toolCall(call),
                                      AgentTurnChunk::assistantText("x")},
                                     nullptr});
    backend.scriptStream({"plain"});

    auto scripted = backend.streamAgentTurn(ask("a"));
    EXPECT_EQ(scripted.next()->text(), "Let me look.");
    EXPECT_EQ(scripted.next()->call(), call);
    EXPECT_EQ(scripted.next()->kind(), AgentTurnChunk::Kind::assistantText);
    EXPECT_EQ(scripted.next(), std::nullopt);

    auto fallback = backend.streamAgentTurn(ask("b"));
    EXPECT_EQ(fallback.next(), AgentTurnChunk::prose("plain"));
    EXPECT_EQ(fallback.next(), std::nullopt);
    EXPECT_EQ(backend.calls(Kind::streamAgentTurn).size(), 2U);
    EXPECT_EQ(backend.calls(Kind::streamGenerate).size(), 1U);
}

TEST(FakeLLMBackendTest, FailsEveryModelCallUntilCleared) {
    FakeLLMBackend backend;
    backend.failCalls(std::make_exception_ptr(std::runtime_error("model missing")));
    EXPECT_THROW(backend.generate(ask("a"), {}), std::runtime_error);
    EXPECT_THROW(backend.embedDefaultPriority("a", {}), std::runtime_error);
    auto stream = backend.streamGenerate(ask("a"));
    EXPECT_THROW(stream.next(), std::runtime_error);
    backend.clearFailure();
    EXPECT_NO_THROW(backend.generate(ask("a"), {}));
}

TEST(FakeLLMBackendTest, BlockedCallWaitsForReleaseOrItsStop) {
    FakeLLMBackend backend;
    backend.scriptReply("done");
    backend.blockCalls();
    std::optional<std::string> answer;
    Task released = spawn([&](std::stop_token stop) { answer = backend.generate(ask("a"), stop).content; });
    Task cancelled = spawn([&](std::stop_token stop) { backend.embed("b", std::nullopt, stop); });
    backend.awaitBlockedCalls(2);
    cancelled.requestStop();
    EXPECT_THROW(cancelled.join(), CancelledError);
    EXPECT_FALSE(answer.has_value());
    backend.releaseCalls();
    released.join();
    EXPECT_EQ(answer, "done");
}

TEST(FakeLLMBackendTest, StoppingAStreamReleasesItsBlockedProducer) {
    FakeLLMBackend backend;
    backend.scriptStream({"never"});
    backend.blockCalls();
    {
        auto stream = backend.streamGenerate(ask("a"));
        backend.awaitBlockedCalls(1);
        stream.cancel();
    } // joins the producer: it must have left the gate
    SUCCEED();
}

TEST(FakeLLMBackendTest, WithALockCallsQueueAtTheirPriority) {
    auto lock = std::make_shared<InferenceLock>();
    FakeLLMBackend backend(lock);
    lock->acquire(InferencePriority::background, {});
    Task interactive = withInferencePriority(InferencePriority::interactive, [&] {
        return spawn([&](std::stop_token stop) { backend.generate(ask("i"), stop); });
    });
    lock->awaitWaiterCount(1);
    EXPECT_EQ(lock->waiterCountForPriority(InferencePriority::interactive), 1U);
    Task background = spawn([&](std::stop_token stop) { backend.embedDefaultPriority("e", stop); });
    lock->awaitWaiterCount(2);
    EXPECT_EQ(lock->waiterCountForPriority(InferencePriority::background), 1U);
    lock->release();
    interactive.join();
    background.join();
    EXPECT_FALSE(lock->isOwned());
}

TEST(FakeLLMBackendTest, EmbeddingsAreDeterministicUnitLengthAndTextSpecific) {
    FakeLLMBackend backend;
    const auto a = backend.embedDefaultPriority("lunch with Dana", {});
    const auto again = backend.embedDefaultPriority("lunch with Dana", {});
    const auto b = backend.embedDefaultPriority("quarterly report", {});
    const auto empty = backend.embedDefaultPriority("", {});
    ASSERT_EQ(a.size(), 2560U);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, b);
    for (const auto* vector : {&a, &b, &empty}) {
        double squares = 0;
        for (const float value : *vector) {
            ASSERT_TRUE(std::isfinite(value));
            squares += static_cast<double>(value) * value;
        }
        EXPECT_NEAR(squares, 1.0, 1e-5);
    }
    backend.setEmbedding("quarterly report", a);
    EXPECT_EQ(backend.embedDefaultPriority("quarterly report", {}), a);
    EXPECT_EQ(backend.calls(Kind::embed).back().text, "quarterly report");
}

TEST(FakeLLMBackendTest, ImagesSessionsUnloadsAndLeasesAreRecorded) {
    FakeLLMBackend backend;
    backend.scriptImageDescription("a receipt");
    EXPECT_EQ(backend.describeImage("/tmp/r.png", "Describe", 1800, InferencePriority::background, {},
                                    std::nullopt),
              "a receipt");
    const auto image = backend.calls(Kind::describeImage).at(0);
    EXPECT_EQ(image.imageFile, std::filesystem::path("/tmp/r.png"));
    EXPECT_EQ(image.maxTokens, 1800);

    const auto session = backend.makeSession();
    EXPECT_NE(session, nullptr);
    EXPECT_NE(session, backend.makeSession());
    backend.resetSession(session);

    backend.setUnloadResult(Kind::unloadHeavyModel, true);
    EXPECT_TRUE(backend.unloadHeavyModel());
    EXPECT_FALSE(backend.unloadLightModel());

    const int value =
        backend.withLeasedChatModel(true, [&] { return static_cast<int>(backend.activeLeases()); });
    EXPECT_EQ(value, 1);
    EXPECT_EQ(backend.activeLeases(), 0U);
    EXPECT_EQ(backend.calls(Kind::leaseChatModel).at(0).heavy, true);
    EXPECT_EQ(backend.modelDescription(), "FakeLLMBackend");
}

} // namespace
} // namespace kelvor
