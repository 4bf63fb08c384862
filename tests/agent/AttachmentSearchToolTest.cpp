#include "agent/tools/AttachmentSearchTool.h"

#include "AgentFixtures.h"
#include "agent/AgentRunner.h"
#include "attachments/ChatAttachmentIndexer.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using nlohmann::json;

class AttachmentSearchToolTest : public ::testing::Test, protected AgentStore {
protected:
    AttachmentSearchToolTest() { repository->createChatSession("S1"); }

    std::string run(const json& arguments, std::optional<std::string> session = "S1") {
        const AgentToolContext context{std::move(session), std::make_shared<FakeWebClient>()};
        return AgentRunner::executeTool("search_attached_documents", arguments, *repository, context,
                                        "what is the revenue");
    }

    // A large attachment whose text lives only in chunks.
    void addChunked(const std::string& fileName,
                    const std::vector<std::pair<std::optional<std::int64_t>, std::string>>& chunks) {
        const ChatAttachment attachment = addAttachment("S1", fileName, std::nullopt, 9000);
        std::vector<MemoryRepository::ChatAttachmentChunkInput> inputs;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            inputs.push_back({static_cast<std::int64_t>(i), chunks[i].first, chunks[i].second});
        }
        repository->insertAttachmentChunks(attachment.id, inputs);
    }

    static std::size_t excerptCount(const std::string& text) {
        std::size_t count = 0;
        for (std::size_t at = text.find("\n\n["); at != std::string::npos; at = text.find("\n\n[", at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(AttachmentSearchToolTest, AnswersWithoutASessionOrReadyFiles) {
    EXPECT_EQ(run(json{{"query", "x"}}, std::nullopt),
              "Attachment search is only available during an active chat session.");
    EXPECT_EQ(run(json{{"query", "x"}}), "No ready attachments in this chat session.");
    addAttachment("S1", "draft.txt", "the revenue grew", 16, "embedding");
    EXPECT_EQ(run(json{{"query", "revenue"}}), "No ready attachments in this chat session.");
}

TEST_F(AttachmentSearchToolTest, HeldTextsMatchByContainmentUnderUniqueNames) {
    addAttachment("S1", "report.pdf", "Quarterly REVENUE was up. " + std::string(1000, 'x'), 1026, "ready",
                  "a");
    addAttachment("S1", "report.pdf", "nothing relevant here", 21, "ready", "b");
    addAttachment("S1", "report.pdf", "Revenue by region", 17, "ready", "c");
    addAttachment("S1", "", "revenue without a name", 22, "ready", "d");
    const std::string text = run(json{{"query", "revenue"}});
    const std::string first = "Quarterly REVENUE was up. " + std::string(1000, 'x');
    EXPECT_EQ(text, "Found 3 attachment excerpt(s):\n\n[report.pdf, page 1]\n  " + first.substr(0, 899) +
                        "\u2026\n\n[report.pdf (3), page 1]\n  Revenue by region\n\n[attachment, page 1]\n"
                        "  revenue without a name");
    // Words shorter than three characters match every held text; a missing query is the user's text.
    EXPECT_EQ(excerptCount(run(json{{"query", "a b"}})), 4U);
    EXPECT_EQ(excerptCount(run(json::object())), 3U);
}

TEST_F(AttachmentSearchToolTest, LimitsBoundTheExcerpts) {
    for (int i = 0; i < 10; ++i) {
        addAttachment("S1", "note" + std::to_string(i) + ".txt", "revenue line", 12);
    }
    const std::string all = run(json{{"query", "revenue"}});
    EXPECT_TRUE(all.starts_with("Found 10 attachment excerpt(s):")) << all;
    EXPECT_EQ(excerptCount(all), 8U);
    EXPECT_EQ(excerptCount(run(json{{"query", "revenue"}, {"limit", -2}})), 8U);
    EXPECT_EQ(excerptCount(run(json{{"query", "revenue"}, {"limit", 30}})), 10U);
    const std::string none = run(json{{"query", "revenue"}, {"limit", 0}});
    EXPECT_EQ(none, "Found 10 attachment excerpt(s):");
}

TEST_F(AttachmentSearchToolTest, LargeFilesAreSearchedByChunkAfterTheHeldTexts) {
    addAttachment("S1", "a.txt", "revenue a", 9, "ready", "1");
    addAttachment("S1", "b.txt", "revenue b", 9, "ready", "2");
    addAttachment("S1", "c.txt", "revenue c", 9, "ready", "3");
    addChunked("big.pdf",
               {{4, "revenue table one"}, {std::nullopt, "revenue table two"}, {9, "revenue table three"}});
    // Large but held in the record, and small without text: searched by neither.
    addAttachment("S1", "mid.txt", std::nullopt, 500);

    const std::string text = run(json{{"query", "revenue table"}, {"limit", 5}, {"mode", "lexical"}});
    EXPECT_TRUE(text.starts_with("Found 5 attachment excerpt(s):\n\n[a.txt, page 1]")) << text;
    EXPECT_EQ(excerptCount(text), 5U);
    EXPECT_NE(text.find("[big.pdf, page 4]\n  revenue table one"), std::string::npos) << text;
    EXPECT_NE(text.find("[big.pdf]\n  revenue table two"), std::string::npos) << text;
    EXPECT_EQ(text.find("three"), std::string::npos) << text;

    EXPECT_EQ(run(json{{"query", "revenue"}, {"limit", 0}}), "Found 3 attachment excerpt(s):");
    EXPECT_EQ(run(json{{"query", "zebra"}, {"limit", 0}}), "No matching attachment excerpts found.");
}

TEST_F(AttachmentSearchToolTest, DisplayNamesNumberRepeats) {
    std::vector<ChatAttachment> rows(4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = "id" + std::to_string(i);
        rows[i].fileName = i == 3 ? "" : "notes.txt";
    }
    const auto names = ChatAttachmentIndexer::uniqueDisplayNames(rows);
    EXPECT_EQ(names.at("id0"), "notes.txt");
    EXPECT_EQ(names.at("id1"), "notes.txt (2)");
    EXPECT_EQ(names.at("id2"), "notes.txt (3)");
    EXPECT_EQ(names.at("id3"), "attachment");
}

TEST(AttachmentTextMatchesTest, Rules) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"  ", "anything", true},
        {"Quarterly Revenue", "the quarterly revenue grew", true},
        {"revenue forecast", "REVENUE grew", true},
        {"a b", "xyz", true},
        {"revenue", "costs only", false},
        {"ab revenue", "ab", false},
        {"Stra\u00dfe", "STRASSE 5", true},
    };
    for (const auto& [query, text, expected] : cases) {
        EXPECT_EQ(AgentRunner::attachmentTextMatches(query, text), expected) << query << " in " << text;
    }
}

} // namespace
} // namespace kelvor::testing
