#include "attachments/DocumentChunker.h"

#include "util/Text.h"

#include <gtest/gtest.h>

using namespace kelvor;

namespace {

// Characters 0..n-1 of a text with a visible, position-dependent letter each.
std::string letters(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

std::vector<DocumentChunk> chunk(const std::string& text) {
    return chunkText(text, attachmentChunkLength, attachmentChunkOverlap);
}

TEST(DocumentChunker, WindowsStartEvery2311Characters) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> starts;
    };
    const std::vector<Case> cases = {
        {0, {}},           {1, {0}},          {2800, {0}},
        {2801, {0, 2311}}, {5000, {0, 2311}}, {10000, {0, 2311, 4622, 6933, 9244}},
    };
    for (const Case& c : cases) {
        const std::string text = letters(c.length);
        const auto chunks = chunk(text);
        ASSERT_EQ(chunks.size(), c.starts.size()) << c.length;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const std::size_t end = std::min(c.starts[i] + 2800, c.length);
            EXPECT_EQ(chunks[i].chunkIndex, static_cast<std::int64_t>(i));
            EXPECT_FALSE(chunks[i].pageNumber);
            EXPECT_EQ(chunks[i].text, text.substr(c.starts[i], end - c.starts[i])) << c.length << " #" << i;
        }
    }
}

TEST(DocumentChunker, TrimsTextAndPiecesAndSkipsBlankWindowsWithoutGaps) {
    EXPECT_TRUE(chunk(" \n\t \n").empty());
    const auto single = chunk("\n  hello world  \n");
    ASSERT_EQ(single.size(), 1U);
    EXPECT_EQ(single[0].text, "hello world");

    // 2311 letters, then a long blank run, then letters: the window made only
    // of blanks yields nothing and the next piece takes the next index.
    const std::string text = letters(2311) + std::string(5000, ' ') + letters(100);
    const auto chunks = chunk(text);
    ASSERT_GE(chunks.size(), 2U);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunkIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(chunks[i].text, trimmed(chunks[i].text));
        EXPECT_FALSE(chunks[i].text.empty());
    }
    EXPECT_EQ(chunks.back().text, letters(100));
}

TEST(DocumentChunker, CountsGraphemeClustersAndNeverSplitsThem) {
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one cluster
    const std::string accented = "e\xCC\x81";                                       // one cluster
    std::string text;
    for (int i = 0; i < 1400; ++i) {
        text += family + accented;
    }
    EXPECT_EQ(chunk(text).size(), 1U) << "2800 clusters fit one piece";
    text += "x";
    const auto chunks = chunk(text);
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(graphemeCount(chunks[0].text), 2800U);
    EXPECT_EQ(graphemeCount(chunks[1].text), 490U);
    EXPECT_TRUE(chunks[1].text.starts_with(accented)) << "2311 is odd: the second window starts on an accent";
}

} // namespace
