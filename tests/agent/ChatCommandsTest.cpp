#include "AgentFixtures.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using Command = ChatCommand;

TEST(ChatCommandParserTest, Grammar) {
    const std::vector<std::pair<std::string, std::optional<Command>>> cases{
        {"  /quit \n", Command{Command::Quit{}}},
        {"/quit now", std::nullopt},
        {"/Quit", std::nullopt},
        {"/delete event 42", Command{Command::DeleteEvent{42}}},
        {"/delete   event    -7", Command{Command::DeleteEvent{-7}}},
        {"/delete event +8", Command{Command::DeleteEvent{8}}},
        {"/delete event 4x", std::nullopt},
        {"/delete event 1 2", std::nullopt},
        {"/delete event", std::nullopt},
        {"/delete event 99999999999999999999", std::nullopt},
        {"/delete\tevent 3", std::nullopt},
        {"/delete entity E-1", Command{Command::DeleteEntity{"E-1"}}},
        {"/delete entity Ada Lovelace", std::nullopt},
        {"/delete thing 3", std::nullopt},
        {"/cleardb", Command{Command::ClearDatabase{false}}},
        {"/cleardb YES", Command{Command::ClearDatabase{false}}},
        {"/cleardb please", Command{Command::ClearDatabase{false}}},
        {"/cleardb yes really", Command{Command::ClearDatabase{true}}},
        {"/help", std::nullopt},
        {"hello /quit", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ChatCommandParser::parse(text), expected) << text;
    }
}

class ChatCommandsTest : public ::testing::Test, protected ChatStore {
protected:
    Outcome send(const std::string& text) { return collect(service->send(text, {})); }

    static std::string reply(const Outcome& outcome) {
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(outcome.events.size(), 1U);
        return std::get<ChatEvent::Final>(outcome.events.at(0).value).text;
    }

    std::shared_ptr<ChatService> service = makeService();
};

TEST_F(ChatCommandsTest, Deletions) {
    const std::int64_t id = addEvent({});
    addEntity({.id = "E1", .name = "Ada"});
    EXPECT_EQ(reply(send("/delete event " + std::to_string(id))),
              "[deleted event " + std::to_string(id) + "]");
    EXPECT_EQ(reply(send("/delete event " + std::to_string(id))), "[not found]");
    EXPECT_EQ(reply(send("/delete event -5")), "[not found]");
    EXPECT_EQ(reply(send("/delete entity Ada")), "[not found]");
    EXPECT_EQ(reply(send("/delete entity E1")), "[deleted entity E1]");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM fts_raw_events")->asInteger(), 0);
    EXPECT_TRUE(storedRoles().empty());
}

TEST_F(ChatCommandsTest, ClearingNeedsConfirmation) {
    for (const std::string text : {"/cleardb", "/cleardb YES"}) {
        const Outcome outcome = send(text);
        ASSERT_TRUE(outcome.error) << text;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const ChatError& error) {
            EXPECT_EQ(error,
                      ChatError::invalidCommand("Clearing the database requires explicit confirmation."));
            EXPECT_STREQ(error.what(), "Clearing the database requires explicit confirmation.");
        }
    }
}

TEST_F(ChatCommandsTest, AConfirmedWipeListsEveryTableAndCallsTheHook) {
    addEvent({});
    int wipes = 0;
    ChatServiceParts p = parts();
    p.afterMemoryWipe = [&wipes] { ++wipes; };
    service = ChatService::make(sessionID, p, {ChatMessage::user("kept in view")}, std::nullopt);
    const std::string text = reply(send("/cleardb yes please"));
    ASSERT_TRUE(text.starts_with("[cleared database tables: ") && text.ends_with("]")) << text;
    std::vector<std::string> names;
    const std::string list = text.substr(26, text.size() - 27);
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(", ", start), list.size());
        const std::string entry = list.substr(start, end - start);
        names.push_back(entry.substr(0, entry.find(": ")));
        start = end + 2;
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << text;
    EXPECT_EQ(names.size(), memory->deleteAllMemory().size());
    EXPECT_NE(text.find("chat_sessions: 1, "), std::string::npos);
    EXPECT_NE(text.find(" raw_events: 1, "), std::string::npos);
    EXPECT_EQ(wipes, 1);
    EXPECT_EQ(service->transcript().size(), 1U);
}

TEST_F(ChatCommandsTest, AClosedMemoryServiceRefuses) {
    memory->close();
    const Outcome outcome = send("/delete event 1");
    EXPECT_TRUE(outcome.error);
    EXPECT_EQ(reply(send("/quit")), "Bye.");
}

} // namespace
} // namespace kelvor::testing
