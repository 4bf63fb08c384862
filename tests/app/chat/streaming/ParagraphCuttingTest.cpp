#include "chat/streaming/ParagraphCutting.h"

#include "util/Text.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Pieces = std::vector<std::string>;

struct Drained {
    Pieces pieces;
    std::string buffer;
};

Drained drain(std::string buffer) {
    Pieces pieces;
    drainCompletedParagraphs(buffer, pieces);
    return {pieces, buffer};
}

Drained split(std::string buffer, std::ptrdiff_t limit) {
    Pieces pieces;
    splitOversizedTail(buffer, limit, pieces);
    return {pieces, buffer};
}

TEST(ParagraphCutting, FenceLines) {
    struct Case {
        const char* line;
        std::optional<CodeFenceRun> run;
    };
    const Case cases[] = {
        {"```", CodeFenceRun{'`', 3}},
        {"```swift", CodeFenceRun{'`', 3}},
        {"   ~~~~ anything", CodeFenceRun{'~', 4}},
        {"    ```", std::nullopt}, // four spaces: indented code
        {"``", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"x```", std::nullopt},
        {"``~", std::nullopt},
        {"`\u0301``", std::nullopt}, // a mark makes the first one another character
        {"````` `", CodeFenceRun{'`', 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(codeFenceRun(c.line), c.run);
    }
}

TEST(ParagraphCutting, OpenFences) {
    struct Case {
        const char* text;
        bool open;
    };
    const Case cases[] = {
        {"plain\n\ntext", false},
        {"```\ncode", true},
        {"```\n~~~", true},        // another character does not close
        {"````\n```", true},       // a shorter run does not close
        {"````\n`````", false},    // a longer one does
        {"```\n``` swift", false}, // anything may follow the closing run
        {"```\n    ```", true},    // indented: content
        {"~~~\ncode\n~~~\n```py\nmore", true},
        {"```\r\n```", true}, // CRLF is no line break: one line
        {"```\n```\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hasOpenCodeFence(c.text), c.open);
    }
}

TEST(ParagraphCutting, DrainMovesCompleteParagraphsAndKeepsCodeBlocksWhole) {
    const Drained code = drain("Intro\n\n```\nline one\n\nline two\n```\n\nLast");
    EXPECT_EQ(code.pieces, (Pieces{"Intro", "```\nline one\n\nline two\n```"}));
    EXPECT_EQ(code.buffer, "Last");

    // An open fence holds back everything after its opening line.
    const Drained open = drain("Intro\n\n```\na\n\nb\n\nc");
    EXPECT_EQ(open.pieces, (Pieces{"Intro"}));
    EXPECT_EQ(open.buffer, "```\na\n\nb\n\nc");

    struct Case {
        const char* buffer;
        Pieces pieces;
        const char* rest;
    };
    const Case cases[] = {
        {"One\n\n\nTwo", {"One"}, "\nTwo"},
        {"One\n\n\n\nTwo", {"One"}, "Two"},
        {"\n\n", {}, ""},
        {"No break yet\n", {}, "No break yet\n"},
        {"a\n\nb\n\nc", {"a", "b"}, "c"},
        {"a\r\n\r\nb", {}, "a\r\n\r\nb"}, // CRLF pairs are no line feeds
        {"a\r\n\nb", {}, "a\r\n\nb"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer);
        const Drained drained = drain(c.buffer);
        EXPECT_EQ(drained.pieces, c.pieces);
        EXPECT_EQ(drained.buffer, c.rest);
    }
}

TEST(ParagraphCutting, SplitCutsAtTheLimitEvenInsideAWord) {
    const std::string thousand(1000, 'w');
    const Drained cut = split(thousand, 480);
    ASSERT_EQ(cut.pieces.size(), 2U);
    EXPECT_EQ(cut.pieces[0].size(), 480U);
    EXPECT_EQ(cut.pieces[1].size(), 480U);
    EXPECT_EQ(cut.buffer.size(), 40U);

    // Characters, not bytes: 500 accented letters (two code points each) cut at 480 of them.
    std::string accented;
    for (int i = 0; i < 500; ++i) {
        accented += "e\u0301";
    }
    const Drained marks = split(accented, 480);
    ASSERT_EQ(marks.pieces.size(), 1U);
    EXPECT_EQ(kelvor::graphemeCount(marks.pieces[0]), 480U);
    EXPECT_EQ(kelvor::graphemeCount(marks.buffer), 20U);

    // A CRLF is one character.
    std::string lines;
    for (int i = 0; i < 300; ++i) {
        lines += "a\r\n";
    }
    const Drained crlf = split(lines, 480);
    ASSERT_EQ(crlf.pieces.size(), 1U);
    EXPECT_EQ(crlf.pieces[0].size(), 720U); // 240 letters and 240 CRLF
    EXPECT_EQ(kelvor::graphemeCount(crlf.buffer), 120U);

    EXPECT_EQ(split("short", 480).pieces, Pieces{});
    EXPECT_EQ(split("abc", 0).buffer, "abc");
}

TEST(ParagraphCutting, SplitNeverLeavesACodeBlockOpen) {
    // The first 480 characters end inside a block that closes later: the cut
    // moves back to the line feed before the fence.
    const std::string before(100, 'p');
    const std::string text = before + "\n```\n" + std::string(450, 'c') + "\n```\n" + std::string(40, 'z');
    ASSERT_GT(kelvor::graphemeCount(text), 480U);
    const Drained cut = split(text, 480);
    ASSERT_EQ(cut.pieces.size(), 2U);
    EXPECT_EQ(cut.pieces[0], before);
    // The remainder starts with that line feed; the closed block may then be cut.
    EXPECT_TRUE(cut.pieces[1].starts_with("\n```\n"));
    EXPECT_EQ(cut.buffer, std::string(20, 'z'));
    EXPECT_EQ(safeSplitIndex(text, 480), before.size());

    // Starting with the opening fence: no cut at all.
    const std::string fenceFirst = "```\n" + std::string(600, 'c') + "\n```";
    EXPECT_EQ(safeSplitIndex(fenceFirst, 480), std::nullopt);
    EXPECT_EQ(split(fenceFirst, 480).buffer, fenceFirst);

    // A block still open is never cut, however long.
    const std::string open = "intro\n```\n" + std::string(2000, 'c');
    const Drained unsplit = split(open, 480);
    EXPECT_TRUE(unsplit.pieces.empty());
    EXPECT_EQ(unsplit.buffer, open);
    EXPECT_EQ(safeSplitIndex("", 10), std::nullopt);
    EXPECT_EQ(safeSplitIndex("abc", -1), std::nullopt);
    EXPECT_EQ(safeSplitIndex("abc", 10), 3U);
}

} // namespace
} // namespace kelvor::app
