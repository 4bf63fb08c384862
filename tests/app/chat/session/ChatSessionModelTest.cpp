#include "chat/session/ChatSessionModel.h"

#include "ScriptedTurns.h"
#include "coordinator/CoordinatorFixture.h"
#include "support/LogCapture.h"

namespace kelvor::testing {
namespace {

using namespace std::chrono_literals;
using app::ChatMessage;
using app::ChatSessionModel;
using Role = ChatMessage::Role;

ChatEvent token(std::string text) {
    return {ChatEvent::Token{std::move(text)}};
}
ChatEvent finalText(std::string text) {
    return {ChatEvent::Final{std::move(text)}};
}

// A session model over an attached coordinator whose turns are scripted
// event by event, on a manual clock.
class ChatSessionModelTest : public CoordinatorFixture {
protected:
    ChatSessionModelTest() {
        attached();
        model =
            std::make_unique<ChatSessionModel>(coordinator.get(), std::nullopt, turnClock, turns.opener());
        model->onTurnDidComplete = [this] { ++completions; };
        model->streamingDisplay().onDraftChanged = [this](const auto&, const std::string&) {
            if (model->streamingRawText() && !model->streamingRawText()->empty()) {
                deliveries.push_back(*model->streamingRawText());
            }
        };
    }

    // Sends and waits until the turn's stream is open.
    ScriptedTurn& send(const QString& text) {
        const std::size_t before = turns.opened();
        model->sendMessage(text);
        EXPECT_TRUE(waitUntil([&] { return turns.opened() > before; }));
        return *turns.turn(before);
    }

    // Hands one item over and waits until the model has handled it.
    void feed(ScriptedTurn& turn, ChatEvent event) {
        const auto before = model->turnItemsHandled();
        turn.push(std::move(event));
        ASSERT_TRUE(waitUntil([&] { return model->turnItemsHandled() > before; }));
    }

    // Ends the stream and waits until the turn has ended.
    void finish(ScriptedTurn& turn) {
        const int before = completions;
        turn.finish();
        ASSERT_TRUE(waitUntil([&] { return completions > before; }));
    }

    [[nodiscard]] std::vector<std::string> contents() const {
        std::vector<std::string> all;
        for (const ChatMessage& message : model->messages()) {
            all.push_back((message.role == Role::user ? "user: " : "assistant: ") + message.content);
        }
        return all;
    }

    std::shared_ptr<ManualClock> turnClock = std::make_shared<ManualClock>();
    ScriptedTurns turns;
    std::unique_ptr<ChatSessionModel> model;
    int completions = 0;
    std::vector<std::string> deliveries;
};

TEST_F(ChatSessionModelTest, TokensTenMillisecondsApartAreDeliveredInBatchesAndTheFinalIsNotRepeated) {
    ScriptedTurn& turn = send(QStringLiteral("  Hello there \n"));
    EXPECT_EQ(turns.sent(0).text, "Hello there");
    EXPECT_TRUE(model->isStreaming());
    EXPECT_FALSE(model->canSend());
    feed(turn, token("a"));
    EXPECT_EQ(deliveries, std::vector<std::string>{"a"});
    for (const char* piece : {"b", "c", "d"}) {
        turnClock->advance(10ms);
        feed(turn, token(piece));
    }
    EXPECT_EQ(deliveries, std::vector<std::string>{"a"}); // 30 ms since the last delivery
    turnClock->advance(10ms);
    feed(turn, token("e"));
    EXPECT_EQ(deliveries, (std::vector<std::string>{"a", "abcde"}));
    turnClock->advance(10ms);
    feed(turn, token("f"));
    feed(turn, finalText("abcdef"));
    EXPECT_EQ(deliveries, (std::vector<std::string>{"a", "abcde", "abcdef"}));
    EXPECT_EQ(contents(), (std::vector<std::string>{"user: Hello there", "assistant: abcdef"}));
    EXPECT_FALSE(model->isStreaming());
    EXPECT_TRUE(model->hasStreamTask()); // until the stream ends
    finish(turn);
    EXPECT_FALSE(model->hasStreamTask());
    EXPECT_TRUE(model->canSend());
    EXPECT_TRUE(model->didAutoTitle()); // a first answer asks for a title once
}

TEST_F(ChatSessionModelTest, AFinalOnlyTurnCommitsTheFinalTextAndToolsLeavePendingTextWaiting) {
    ScriptedTurn& command = send(QStringLiteral("/help"));
    feed(command, finalText("Commands: /quit"));
    finish(command);
    EXPECT_EQ(contents().back(), "assistant: Commands: /quit");

    ScriptedTurn& turn = send(QStringLiteral("Search"));
    feed(turn, token("x"));
    turnClock->advance(10ms);
    feed(turn, token("y"));
    feed(turn, {ChatEvent::ToolStarted{"web_search", {{"query", "kelvor"}}}});
    turnClock->advance(100ms);
    feed(turn, {ChatEvent::ToolFinished{"web_search", "Found 2 web result(s):"}});
    EXPECT_EQ(model->streamingRawText(), "x");
    feed(turn, finalText("ignored"));
    const ChatMessage& answer = model->messages().back();
    EXPECT_EQ(answer.content, "xy");
    EXPECT_EQ(answer.toolSteps,
              (std::vector<ChatMessage::ToolStep>{{"web_search", "Searched the web", "2 results"}}));
    finish(turn);
}

TEST_F(ChatSessionModelTest, CompactingCommitsTheAnswerAndTheLaterFinalAddsNothing) {
    ScriptedTurn& turn = send(QStringLiteral("Long chat"));
    feed(turn, token("Answer"));
    turnClock->advance(1ms);
    feed(turn, token(" text"));
    feed(turn, {ChatEvent::Compacting{}});
    EXPECT_EQ(contents().back(), "assistant: Answer text");
    EXPECT_TRUE(model->isCompacting());
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->canSend());
    feed(turn, finalText("Answer text"));
    feed(turn, {ChatEvent::Compacted{}});
    EXPECT_FALSE(model->isCompacting());
    EXPECT_EQ(model->messages().size(), 2U);
    finish(turn);
    EXPECT_FALSE(model->isCompacting());
}

TEST_F(ChatSessionModelTest, ABlankAnswerAddsNoMessageAndDropsItsSteps) {
    ScriptedTurn& turn = send(QStringLiteral("Anything?"));
    feed(turn, {ChatEvent::ToolStarted{"search_events", nlohmann::json::object()}});
    feed(turn, {ChatEvent::ToolFinished{"search_events", "No matching events found."}});
    feed(turn, token(" \n "));
    feed(turn, finalText(""));
    EXPECT_EQ(contents(), std::vector<std::string>{"user: Anything?"});
    EXPECT_FALSE(model->isStreaming());
    finish(turn);
    // No answer: no title was asked for.
    EXPECT_FALSE(model->didAutoTitle());
}

TEST_F(ChatSessionModelTest, StoppingRemovesTheQuestionAndReturnsItsTrimmedText) {
    ScriptedTurn& turn = send(QStringLiteral("  What did I read?\n"));
    feed(turn, token("You read"));
    EXPECT_EQ(model->cancelTurn(), QStringLiteral("What did I read?"));
    EXPECT_TRUE(model->messages().empty());
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->streamingRawText().has_value());
    EXPECT_TRUE(model->streamingDisplay().tail().empty());
    ASSERT_TRUE(waitUntil([&] { return completions == 1; })); // the stopped turn still ends
    EXPECT_TRUE(turn.wasStopped());
    EXPECT_TRUE(model->messages().empty());
    EXPECT_EQ(model->cancelTurn(), std::nullopt); // nothing runs
}

TEST_F(ChatSessionModelTest, ALateEndOfAStoppedTurnLeavesTheNextTurnRunning) {
    ScriptedTurn& first = send(QStringLiteral("First"));
    feed(first, token("a"));
    model->cancelTurn();
    // Sent before the stopped turn's end has been handled.
    ScriptedTurn& second = send(QStringLiteral("Second"));
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(model->isStreaming());
    EXPECT_TRUE(model->hasStreamTask());
    feed(second, token("b"));
    feed(second, finalText("b"));
    finish(second);
    EXPECT_EQ(contents(), (std::vector<std::string>{"user: Second", "assistant: b"}));
}

TEST_F(ChatSessionModelTest, AFailedStreamRepliesWithTheErrorAndKeepsTheQuestion) {
    const LogCapture log;
    ScriptedTurn& turn = send(QStringLiteral("Break"));
    feed(turn, token("partial"));
    const int before = completions;
    turn.fail(std::make_exception_ptr(std::runtime_error("the model crashed")));
    ASSERT_TRUE(waitUntil([&] { return completions > before; }));
    EXPECT_EQ(contents(),
              (std::vector<std::string>{"user: Break",
                                        "assistant: Sorry \u2014 Kelvor hit an error: the model crashed"}));
    EXPECT_EQ(log.messages("chat.session", spdlog::level::warn),
              std::vector<std::string>{"chat turn failed: the model crashed"});
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->isCompacting());
}

TEST_F(ChatSessionModelTest, TearingDownEmptiesTheThreadAndStopsTheTurn) {
    ScriptedTurn& turn = send(QStringLiteral("Soon deleted"));
    feed(turn, token("partial"));
    model->tearDown();
    EXPECT_TRUE(model->messages().empty());
    EXPECT_TRUE(model->attachments().empty());
    EXPECT_FALSE(model->isStreaming());
    EXPECT_FALSE(model->hasStreamTask());
    EXPECT_FALSE(model->didHydrate());
    EXPECT_TRUE(model->sessionID().has_value()); // the id stays
    ASSERT_TRUE(waitUntil([&] { return turn.wasStopped(); }));
    ASSERT_TRUE(waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(model->messages().empty());
}

TEST_F(ChatSessionModelTest, SendingIsRefusedWhenThereIsNothingToSendOrATurnRuns) {
    model->sendMessage(QStringLiteral(" \n\t "));
    EXPECT_TRUE(model->messages().empty());
    EXPECT_EQ(turns.opened(), 0U);
    EXPECT_FALSE(model->sessionID().has_value());

    ScriptedTurn& turn = send(QStringLiteral("One"));
    model->sendMessage(QStringLiteral("Two"));
    EXPECT_EQ(model->messages().size(), 1U);
    feed(turn, finalText("Done"));
    finish(turn);
    EXPECT_EQ(turns.opened(), 1U);
}

} // namespace
} // namespace kelvor::testing
