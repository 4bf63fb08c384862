#include "repository/RepositoryFixture.h"
#include "store/RepositoryError.h"
#include "util/Uuid.h"

#include <stdexcept>

namespace kelvor::testing {
namespace {

using nlohmann::json;

class MemoryRepositoryChatTest : public RepositoryFixture {
protected:
    void setTimes(const std::string& id, const std::optional<std::string>& pinnedAt,
                  const std::string& updatedAt, const std::string& createdAt) {
        db->run("UPDATE chat_sessions SET pinned_at = ?, updated_at = ?, created_at = ? WHERE id = ?",
                {pinnedAt ? SQLValue::text(*pinnedAt) : SQLValue::null(), updatedAt, createdAt, id});
    }

    static std::vector<std::string> idsOf(const std::vector<ChatSession>& sessions) {
        std::vector<std::string> ids;
        for (const auto& session : sessions) {
            ids.push_back(session.id);
        }
        return ids;
    }

    static std::vector<std::int64_t> idsOf(const std::vector<ChatMessageRow>& messages) {
        std::vector<std::int64_t> ids;
        for (const auto& message : messages) {
            ids.push_back(message.id);
        }
        return ids;
    }

    // Five messages alternating user and assistant, then a tool message.
    std::vector<std::int64_t> conversation(const std::string& sessionID, int count = 5) {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(
                repo->appendChatMessage(sessionID, i % 2 == 0 ? "user" : "assistant", "m" + std::to_string(i))
                    .id);
        }
        return ids;
    }
};

TEST_F(MemoryRepositoryChatTest, CreateStampsIsoTimesAndDefaultsToAnUpperCaseUuid) {
    const ChatSession session = repo->createChatSession();
    EXPECT_TRUE(Uuid::isCanonical(session.id));
    EXPECT_EQ(session.id, Uuid::parse(session.id)->upperText());
    EXPECT_EQ(session.title, std::nullopt);
    EXPECT_EQ(session.pinnedAt, std::nullopt);
    EXPECT_EQ(session.createdAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(session.updatedAt, "2024-05-06T10:00:00Z");
    EXPECT_EQ(repo->chatSession(session.id), session);

    const ChatSession named = repo->createChatSession("thread-1", "Plans");
    EXPECT_EQ(named.id, "thread-1");
    EXPECT_EQ(named.title, "Plans");
    EXPECT_THROW(repo->createChatSession("thread-1"), DatabaseError);
    EXPECT_EQ(repo->chatSession("missing"), std::nullopt);
}

TEST_F(MemoryRepositoryChatTest, ListingOrdersByTheMomentsTimesName) {
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
        repo->createChatSession(std::string(id));
    }
    // Pinned yesterday and pinned today (in the other stored form).
    setTimes("a", "2024-05-05T09:00:00Z", "2024-05-05 09:00:00", "2024-05-01T00:00:00Z");
    setTimes("b", "2024-05-06 08:00:00", "2024-05-01 00:00:00", "2024-05-01T00:00:00Z");
    // Unpinned threads updated later the same day than the fresh thread "d", in
    // the space form, one with a finer fraction of a second than the other.
    setTimes("c", std::nullopt, "2024-05-06 15:30:00.250", "2024-05-01T00:00:00Z");
    setTimes("e", std::nullopt, "2024-05-06 15:30:00.100", "2024-05-01T00:00:00Z");
    setTimes("d", std::nullopt, "2024-05-06T10:00:00Z", "2024-05-06T10:00:00Z");
    // Equal updates fall back to the creation time.
    setTimes("f", std::nullopt, "2024-05-06T10:00:00Z", "2024-05-06 11:00:00");

    using Ids = std::vector<std::string>;
    EXPECT_EQ(idsOf(repo->listChatSessions(10)), (Ids{"b", "a", "c", "e", "f", "d"}));
    EXPECT_EQ(idsOf(repo->listChatSessions(2)), (Ids{"b", "a"}));
}

TEST_F(MemoryRepositoryChatTest, AppendingMovesAThreadAboveAFresherEmptyOne) {
    const ChatSession older = repo->createChatSession("older");
    clock->advance(std::chrono::hours(1));
    repo->createChatSession("fresh");
    EXPECT_EQ(repo->listChatSessions(5).front().id, "fresh");
    // The fixture's clock stands in the past; the append stamps SQLite's own now.
    db->run("UPDATE chat_sessions SET created_at = datetime('now', '-1 hour'), updated_at = "
            "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 minute') WHERE id = 'fresh'");
    repo->appendChatMessage(older.id, "user", "hello");
    const auto listed = repo->listChatSessions(5);
    EXPECT_EQ(listed.front().id, "older");
    EXPECT_EQ(listed.front().updatedAt.find('T'), std::string::npos);
}

TEST_F(MemoryRepositoryChatTest, RenameAndPin) {
    const ChatSession session = repo->createChatSession("t", "first");

    const auto quiet = repo->renameChatSession("t", "second", false);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->title, "second");
    EXPECT_EQ(quiet->updatedAt, session.updatedAt);

    const auto touched = repo->renameChatSession("t", std::nullopt, true);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->title, std::nullopt);
    EXPECT_NE(touched->updatedAt, session.updatedAt);

    clock->advance(std::chrono::minutes(5));
    const auto pinned = repo->setChatSessionPinned("t", true);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->pinnedAt, "2024-05-06T10:05:00Z");
    EXPECT_EQ(pinned->updatedAt, touched->updatedAt);
    EXPECT_EQ(repo->setChatSessionPinned("t", false)->pinnedAt, std::nullopt);

    EXPECT_EQ(repo->renameChatSession("missing", "x", true), std::nullopt);
    EXPECT_EQ(repo->setChatSessionPinned("missing", true), std::nullopt);
}

TEST_F(MemoryRepositoryChatTest, AppendStoresTheMessageAndTouchesTheThread) {
    repo->createChatSession("t");
    const ChatMessageRow plain = repo->appendChatMessage("t", "user", "hi");
    EXPECT_GT(plain.id, 0);
    EXPECT_EQ(plain.sessionID, "t");
    EXPECT_EQ(plain.role, "user");
    EXPECT_EQ(plain.content, "hi");
    EXPECT_EQ(plain.toolName, std::nullopt);
    EXPECT_EQ(plain.metadata, json::object());
    EXPECT_EQ(db->scalar("SELECT metadata_json FROM chat_messages WHERE id = ?", {plain.id})->asText(), "{}");
    EXPECT_EQ(repo->chatMessage(plain.id), plain);

    const json metadata = {{"call_id", "c1"}, {"arguments", {{"q", "x"}}}};
    const ChatMessageRow tool = repo->appendChatMessage("t", "tool", "result", "search", metadata);
    EXPECT_EQ(tool.toolName, "search");
    EXPECT_EQ(tool.metadata, metadata);
    EXPECT_GT(tool.id, plain.id);

    const auto session = repo->chatSession("t");
    ASSERT_TRUE(session);
    EXPECT_EQ(session->updatedAt.size(), 19U);
    EXPECT_EQ(session->updatedAt[10], ' ');
    EXPECT_EQ(repo->chatMessage(9999), std::nullopt);
}

TEST_F(MemoryRepositoryChatTest, RefusedAppendsWriteNothing) {
    repo->createChatSession("t");
    try {
        repo->appendChatMessage("t", "narrator", "x");
        FAIL() << "an unknown role was accepted";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error, RepositoryError::invalidChatRole("narrator"));
    }
    EXPECT_THROW(repo->appendChatMessage("t", "user", "x", std::nullopt, json::array({1})),
                 std::invalid_argument);
    EXPECT_THROW(repo->appendChatMessage("no-such-thread", "user", "x"), DatabaseError);
    EXPECT_EQ(count("chat_messages"), 0);
    EXPECT_EQ(repo->chatSession("t")->updatedAt, "2024-05-06T10:00:00Z");
}

TEST_F(MemoryRepositoryChatTest, MessageReads) {
    repo->createChatSession("t");
    repo->createChatSession("other");
    const auto ids = conversation("t");
    repo->appendChatMessage("other", "user", "elsewhere");
    const std::int64_t toolID = repo->appendChatMessage("t", "tool", "out", "calc").id;

    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(idsOf(repo->chatMessages("t")), (Ids{ids[0], ids[1], ids[2], ids[3], ids[4], toolID}));
    EXPECT_EQ(idsOf(repo->chatMessages("t", std::vector<std::string>{"user", "assistant"})), ids);
    EXPECT_EQ(idsOf(repo->chatMessages("t", std::vector<std::string>{"tool"})), (Ids{toolID}));
    EXPECT_EQ(repo->chatMessages("t", std::vector<std::string>{}).size(), 6U);
    EXPECT_EQ(idsOf(repo->chatMessages("t", std::nullopt, 2)), (Ids{ids[0], ids[1]}));
    EXPECT_THROW(repo->chatMessages("t", std::vector<std::string>{"user", "bot"}), RepositoryError);
    EXPECT_EQ(idsOf(repo->chatMessagesAfter("t", ids[2])), (Ids{ids[3], ids[4], toolID}));
    EXPECT_EQ(repo->countChatMessages("t"), 6);
    EXPECT_EQ(repo->countChatMessages("missing"), 0);
}

TEST_F(MemoryRepositoryChatTest, TruncationKeepsTheThreadItsTimeAndItsCompaction) {
    repo->createChatSession("t");
    const auto ids = conversation("t");
    repo->upsertChatCompaction("t", "so far", ids[1]);
    const std::string updatedAt = repo->chatSession("t")->updatedAt;

    EXPECT_EQ(repo->deleteChatMessagesFrom("t", ids[2]), 3);
    EXPECT_EQ(repo->countChatMessages("t"), 2);
    EXPECT_EQ(repo->chatSession("t")->updatedAt, updatedAt);
    EXPECT_EQ(repo->deleteChatMessagesFrom("t", ids[2]), 0);

    EXPECT_EQ(repo->deleteChatMessages("t"), 2);
    EXPECT_EQ(repo->countChatMessages("t"), 0);
    EXPECT_TRUE(repo->chatSession("t"));
    EXPECT_TRUE(repo->chatCompaction("t"));
}

TEST_F(MemoryRepositoryChatTest, CompactionUpsertReplacesInPlace) {
    repo->createChatSession("t");
    const auto ids = conversation("t");
    const ChatCompactionRow first = repo->upsertChatCompaction("t", "first", ids[1]);
    EXPECT_EQ(first.summary, "first");
    EXPECT_EQ(first.uptoMessageID, ids[1]);
    const std::string updatedAt = repo->chatSession("t")->updatedAt;

    const ChatCompactionRow second = repo->upsertChatCompaction("t", "second", ids[3]);
    EXPECT_EQ(second.sessionID, "t");
    EXPECT_EQ(second.summary, "second");
    EXPECT_EQ(second.uptoMessageID, ids[3]);
    EXPECT_EQ(count("chat_compactions"), 1);
    EXPECT_EQ(repo->chatCompaction("t"), second);
    EXPECT_EQ(repo->chatSession("t")->updatedAt, updatedAt);

    EXPECT_EQ(repo->chatCompaction("missing"), std::nullopt);
    EXPECT_THROW(repo->upsertChatCompaction("missing", "x", 1), DatabaseError);
}

TEST_F(MemoryRepositoryChatTest, TextWithNulBytesComesBackWhole) {
    using namespace std::string_literals;
    const std::string answer = "before\0after\0"s + std::string(3, '\0') + "end";
    repo->createChatSession("t", "a\0b"s);
    const std::int64_t id = repo->appendChatMessage("t", "assistant", answer).id;
    repo->upsertChatCompaction("t", "sum\0mary"s, id);

    EXPECT_EQ(repo->chatMessage(id)->content, answer);
    EXPECT_EQ(repo->chatMessages("t").at(0).content, answer);
    EXPECT_EQ(repo->chatSession("t")->title, "a\0b"s);
    EXPECT_EQ(repo->chatCompaction("t")->summary, "sum\0mary"s);
}

TEST_F(MemoryRepositoryChatTest, DeletingAThreadTakesItsRowsWithIt) {
    repo->createChatSession("t");
    repo->createChatSession("kept");
    conversation("t");
    repo->appendChatMessage("kept", "user", "stay");
    repo->upsertChatCompaction("t", "s", 1);

    EXPECT_TRUE(repo->deleteChatSession("t"));
    EXPECT_EQ(repo->chatSession("t"), std::nullopt);
    EXPECT_EQ(count("chat_messages"), 1);
    EXPECT_EQ(count("chat_compactions"), 0);
    EXPECT_FALSE(repo->deleteChatSession("t"));
}

} // namespace
} // namespace kelvor::testing
