#include "repository/RepositoryFixture.h"

#include <latch>
#include <thread>

namespace kelvor::testing {
namespace {

using nlohmann::json;

class MemoryRepositoryCoreTest : public RepositoryFixture {};

TEST_F(MemoryRepositoryCoreTest, TransactionCommitsItsBody) {
    const auto id = repo->transaction([](MemoryRepository::Transaction& tx) {
        tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES ('2024-05-06', 'a')");
        return tx.lastInsertRowID();
    });
    EXPECT_GT(id, 0);
    EXPECT_EQ(count("daily_summaries"), 1);
}

TEST_F(MemoryRepositoryCoreTest, FailedTransactionLeavesNoTrace) {
    repo->setUserProfile("before");
    EXPECT_THROW(repo->transaction([](MemoryRepository::Transaction& tx) {
        tx.run("UPDATE user_profile SET profile = 'during'");
        tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES ('2024-05-06', 'a')");
        tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES ('2024-05-06', 'b')"); // UNIQUE
    }),
                 DatabaseError);
    EXPECT_EQ(repo->userProfile(), "before");
    EXPECT_EQ(count("daily_summaries"), 0);

    // Any exception rolls back, not only SQLite's.
    EXPECT_THROW(repo->transaction([](MemoryRepository::Transaction& tx) {
        tx.run("UPDATE user_profile SET profile = 'during'");
        throw std::runtime_error("caller gave up");
    }),
                 std::runtime_error);
    EXPECT_EQ(repo->userProfile(), "before");

    // The connection is usable again afterwards.
    repo->setUserProfile("after");
    EXPECT_EQ(repo->userProfile(), "after");
}

TEST_F(MemoryRepositoryCoreTest, NestedTransactionIsRefused) {
    std::optional<DatabaseError> nested;
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES ('2024-05-06', 'outer')");
        try {
            repo->setUserProfile("inner");
        } catch (const DatabaseError& error) {
            nested = error;
        }
        // Reads join the running transaction and see its writes.
        EXPECT_TRUE(repo->dailySummary("2024-05-06").has_value());
    });
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->code(), 1);
    EXPECT_EQ(nested->message(), "cannot start a transaction within a transaction");
    EXPECT_EQ(nested->sql(), "BEGIN IMMEDIATE");
    EXPECT_EQ(repo->userProfile(), "");
    EXPECT_EQ(count("daily_summaries"), 1);
}

TEST_F(MemoryRepositoryCoreTest, OtherThreadsWaitForAnOpenTransaction) {
    std::latch entered(1);
    std::latch otherStarting(1);
    std::optional<std::string> otherFailure;
    std::jthread other([&] {
        entered.wait();
        otherStarting.count_down();
        try {
            // Shares the one connection: without the monitor its BEGIN would
            // land inside the open transaction and be refused.
            repo->setUserProfile("other");
        } catch (const std::exception& error) {
            otherFailure = error.what();
        }
    });
    repo->transaction([&](MemoryRepository::Transaction& tx) {
        tx.run("INSERT INTO user_profile (id, profile) VALUES (1, 'first')");
        entered.count_down();
        otherStarting.wait();
        // Keep the transaction open long enough for the other call to arrive.
        for (int i = 0; i < 300; ++i) {
            tx.run("INSERT INTO daily_summaries (summary_date, summary) VALUES (?, 'a')",
                   {SQLValue::text("d" + std::to_string(i))});
        }
    });
    other.join();
    EXPECT_EQ(otherFailure, std::nullopt);
    EXPECT_EQ(repo->userProfile(), "other");
    EXPECT_EQ(count("daily_summaries"), 300);
}

TEST_F(MemoryRepositoryCoreTest, EmbedsOutsideTheLockOnly) {
    const auto vector = repo->embed("hello");
    EXPECT_EQ(vector, FakeLLMBackend::derivedEmbedding("hello"));
    ASSERT_EQ(backend->calls(FakeLLMCall::Kind::embed).size(), 1U);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::embed).front().text, "hello");

    EXPECT_THROW(repo->transaction([&](MemoryRepository::Transaction&) { return repo->embed("inside"); }),
                 std::logic_error);
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::embed).size(), 1U);
}

TEST_F(MemoryRepositoryCoreTest, EventEmbeddingText) {
    EXPECT_EQ(MemoryRepository::eventEmbeddingText("Safari", "", json::object(), json::object()),
              "app: Safari\ntitle: ");
    EXPECT_EQ(
        MemoryRepository::eventEmbeddingText("Mail", "Inbox", json{{"b", 2}, {"a", true}},
                                             json{{"summary", ""}, {"text", "the body"}, {"other", "x"}}),
        "app: Mail\ntitle: Inbox\na:true b:2\nthe body");
    EXPECT_EQ(MemoryRepository::eventEmbeddingText(
                  "A", "T", json::object(), json{{"content", "c"}, {"description", "d"}, {"summary", 5}}),
              "app: A\ntitle: T\nc");
}

TEST_F(MemoryRepositoryCoreTest, EntityEmbeddingText) {
    EXPECT_EQ(MemoryRepository::entityEmbeddingText("person", "ada", "", {}), "type: person\nname: ada");
    EXPECT_EQ(
        MemoryRepository::entityEmbeddingText("person", "ada", "a mathematician", {"Ada L", "Countess"}),
        "type: person\nname: ada\naliases: Ada L Countess\ndescription: a mathematician");
}

TEST_F(MemoryRepositoryCoreTest, MeetingNoteEmbeddingText) {
    EXPECT_EQ(
        MemoryRepository::meetingNoteEmbeddingText("S", json{{"z", 1}, {"a", json{{"y", 1}, {"b", 2}}}}),
        "S\n{\"a\":{\"b\":2,\"y\":1},\"z\":1}");
    EXPECT_EQ(MemoryRepository::meetingNoteEmbeddingText("", json::object()), "{}");
    EXPECT_EQ(MemoryRepository::meetingNoteEmbeddingText("  S \n", json::object()), "S \n\n{}");
}

TEST_F(MemoryRepositoryCoreTest, ValueText) {
    struct Case {
        json value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {true, "true"},
        {false, "false"},
        {"text", "text"},
        {2.5, "2.5"},
        {3.0, "3"},
        {-12, "-12"},
        {7U, "7"},
        {0.1, "0.1"},
        {999999999999999.0, "999999999999999"},
        {json::object({{"z", 1}, {"a", json::array({json::object({{"d", 1}, {"c", 2}})})}}),
         "{\"a\":[{\"c\":2,\"d\":1}],\"z\":1}"},
        {json::array({1, "x"}), "[1,\"x\"]"},
        {nullptr, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoryRepository::valueText(c.value), c.expected) << c.value.dump();
    }
    // Large integral numbers take the float form, which reads back as the same value.
    for (const json& large : {json(1e15), json(1000000000000000LL), json(-1000000000000000LL), json(1e300)}) {
        const std::string text = MemoryRepository::valueText(large);
        EXPECT_NE(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::stod(text), large.get<double>()) << text;
    }
}

TEST_F(MemoryRepositoryCoreTest, EmbeddingBlobIsLittleEndianFloat32) {
    const std::vector<float> vector = {1.0F, -2.5F, 0.0F};
    const Blob blob = MemoryRepository::embeddingBlob(vector);
    ASSERT_EQ(blob.size(), 12U);
    EXPECT_EQ((Blob{blob.begin(), blob.begin() + 4}), (Blob{0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ((Blob{blob.begin() + 4, blob.begin() + 8}), (Blob{0x00, 0x00, 0x20, 0xC0}));
    EXPECT_EQ(
        MemoryRepository::embeddingBlob(std::vector<float>(MemoryRepository::embeddingDimensions)).size(),
        10240U);
}

} // namespace
} // namespace kelvor::testing
