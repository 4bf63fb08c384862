#include "notes/model/NoteMarkdown.h"

#include "notes/NoteShapes.h"

#include <gtest/gtest.h>
#include <set>

namespace kelvor {
namespace {

using K = NoteBlockKind;

using testing::blocksOf;
using testing::Shape;
using testing::shapesOf;

struct ReadCase {
    std::string name;
    std::string markdown;
    std::vector<Shape> expected;
};

TEST(NoteMarkdown, ReadsEachLineByTheFirstRuleThatMatches) {
    const std::vector<ReadCase> cases{
        {"empty", "", {{K::text, ""}}},
        {"blank", "  \t\n \n\t", {{K::text, ""}}},
        {"blank lines around a word",
         "\n\nword\n",
         {{K::text, ""}, {K::text, ""}, {K::text, "word"}, {K::text, ""}}},
        {"headings",
         "# One\n## Two\n### Three",
         {{K::heading1, "One"}, {K::heading2, "Two"}, {K::heading3, "Three"}}},
        {"indented heading", "   ## Two", {{K::heading2, "Two"}}},
        {"heading keeps extra space", "#  Wide", {{K::heading1, " Wide"}}},
        {"heading trailing space lost", "# Title  \t", {{K::heading1, "Title"}}},
        {"hash then word", "#word", {{K::text, "#word"}}},
        {"four hashes", "#### four", {{K::text, "#### four"}}},
        {"divider", "---", {{K::divider, ""}}},
        {"divider with spaces", "  ---  ", {{K::divider, ""}}},
        {"four hyphens", "----", {{K::text, "----"}}},
        {"spaced hyphens", "- - -", {{K::bulleted, "- -"}}},
        {"bullets", "- a\n* b\n+ c", {{K::bulleted, "a"}, {K::bulleted, "b"}, {K::bulleted, "c"}}},
        {"todos",
         "- [ ] open\n* [x] done\n+ [ ] more",
         {{K::todo, "open"}, {K::todo, "done", true}, {K::todo, "more"}}},
        {"upper-case X", "- [X] shout", {{K::bulleted, "[X] shout"}}},
        {"empty todo mark", "- [ ]", {{K::bulleted, "[ ]"}}},
        {"quote", "> said", {{K::quote, "said"}}},
        {"numbered", "12. twelve\n3.\tthree", {{K::numbered, "twelve"}, {K::numbered, "three"}}},
        {"number without space", "1.word", {{K::text, "1.word"}}},
        {"number with parenthesis", "1) word", {{K::text, "1) word"}}},
        {"text keeps its indentation", "  indented  ", {{K::text, "  indented  "}}},
        {"carriage return stays", "a\r\nb", {{K::text, "a\r"}, {K::text, "b"}}},
        {"inline markers untouched", "- **bold** \\*", {{K::bulleted, "**bold** \\*"}}},
        {"code with language",
         "```swift\n  let a\n    b\n```\nafter",
         {{K::code, "  let a\n    b"}, {K::text, "after"}}},
        {"fence last line", "text\n```", {{K::text, "text"}, {K::code, ""}}},
        {"empty code", "```\n```", {{K::code, ""}}},
        {"unclosed fence",
         "```\n# not a heading\n- nor a list",
         {{K::code, "# not a heading\n- nor a list"}}},
        {"indented closing fence", "```\nx\n  ```  \ny", {{K::code, "x"}, {K::text, "y"}}},
    };
    for (const ReadCase& c : cases) {
        EXPECT_EQ(shapesOf(parseNoteMarkdown(c.markdown)), c.expected) << c.name;
    }
}

TEST(NoteMarkdown, GivesEveryParsedBlockAFreshId) {
    const auto first = parseNoteMarkdown("a\nb");
    const auto second = parseNoteMarkdown("a\nb");
    const std::set<Uuid> ids{first[0].id, first[1].id, second[0].id, second[1].id};
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_NE(first, second);
}

struct NoteWriteCase {
    std::string name;
    std::vector<Shape> blocks;
    std::string expected;
};

TEST(NoteMarkdown, WritesOneLinePerBlockAndNumbersEachRun) {
    const std::vector<NoteWriteCase> cases{
        {"nothing", {}, ""},
        {"one empty text", {{K::text, ""}}, ""},
        {"numbering runs",
         {{K::numbered, "a"}, {K::numbered, "b"}, {K::text, "x"}, {K::numbered, "c"}},
         "1. a\n2. b\nx\n1. c"},
        {"blank text ends a run", {{K::numbered, "a"}, {K::text, ""}, {K::numbered, "b"}}, "1. a\n\n1. b"},
        {"every kind",
         {{K::heading1, "H"},
          {K::heading2, "I"},
          {K::heading3, "J"},
          {K::bulleted, "b"},
          {K::todo, "t", true},
          {K::todo, "u"},
          {K::quote, "q"},
          {K::divider, "ignored"},
          {K::code, "x\n  y"},
          {K::text, "  t"}},
         "# H\n## I\n### J\n- b\n- [x] t\n- [ ] u\n> q\n---\n```\nx\n  y\n```\n  t"},
        {"checked flag of a bullet is not written", {{K::bulleted, "b", true}}, "- b"},
    };
    for (const NoteWriteCase& c : cases) {
        EXPECT_EQ(writeNoteMarkdown(blocksOf(c.blocks)), c.expected) << c.name;
    }
}

struct NoteRoundTripCase {
    std::string name;
    std::vector<Shape> written;
    std::vector<Shape> readBack;
};

TEST(NoteMarkdown, WriteThenReadKeepsOrNormalisesAsDocumented) {
    const std::vector<NoteRoundTripCase> cases{
        {"kept",
         {{K::text, "  lead"},
          {K::text, ""},
          {K::todo, "**x** ~~y~~", true},
          {K::code, "  a\n\tb"},
          {K::quote, "q"}},
         {{K::text, "  lead"},
          {K::text, ""},
          {K::todo, "**x** ~~y~~", true},
          {K::code, "  a\n\tb"},
          {K::quote, "q"}}},
        {"blank document", {{K::text, ""}, {K::text, " "}}, {{K::text, ""}}},
        {"trailing spaces of a list item", {{K::bulleted, "item  "}}, {{K::bulleted, "item"}}},
        {"empty bulleted becomes text",
         {{K::bulleted, ""}, {K::text, "x"}},
         {{K::text, "- "}, {K::text, "x"}}},
        {"empty heading becomes text",
         {{K::heading2, ""}, {K::text, "x"}},
         {{K::text, "## "}, {K::text, "x"}}},
        {"empty todo becomes bulleted", {{K::todo, "", true}}, {{K::bulleted, "[x]"}}},
        {"text that looks like a heading", {{K::text, "# not text"}}, {{K::heading1, "not text"}}},
        {"divider text and bullet flag lost",
         {{K::divider, "x"}, {K::bulleted, "b", true}},
         {{K::divider, ""}, {K::bulleted, "b"}}},
        {"line feed in a text splits it", {{K::text, "a\nb"}}, {{K::text, "a"}, {K::text, "b"}}},
        {"fence inside code ends it early",
         {{K::code, "a\n```\n# b"}},
         {{K::code, "a"}, {K::heading1, "b"}, {K::code, ""}}},
        {"divider then empty line", {{K::divider, ""}, {K::text, ""}}, {{K::divider, ""}, {K::text, ""}}},
    };
    for (const NoteRoundTripCase& c : cases) {
        EXPECT_EQ(shapesOf(parseNoteMarkdown(writeNoteMarkdown(blocksOf(c.written)))), c.readBack) << c.name;
    }
}

TEST(NoteMarkdown, OtherBulletsComeBackWrittenWithAHyphen) {
    EXPECT_EQ(writeNoteMarkdown(parseNoteMarkdown("* a\n+ [x] b\n7. c\n9. d")), "- a\n- [x] b\n1. c\n2. d");
}

TEST(NoteBlockKind, RawValueIsTheCaseName) {
    for (const NoteBlockKind kind : allNoteBlockKinds) {
        EXPECT_EQ(noteBlockKindFromRawValue(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(NoteBlockKind::heading2), "heading2");
    EXPECT_EQ(noteBlockKindFromRawValue("Heading2"), std::nullopt);
    EXPECT_EQ(noteBlockKindFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace kelvor
