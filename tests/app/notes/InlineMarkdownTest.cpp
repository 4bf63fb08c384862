#include "notes/model/InlineMarkdown.h"

#include "notes/model/SlashCommand.h"

#include <gtest/gtest.h>

namespace kelvor {

// Readable failures for runs.
inline void PrintTo(const InlineRun& r, std::ostream* os) {
    *os << "(\"" << r.text << "\", " << r.style.rawValue() << ")";
}

namespace {

constexpr InlineStyle plain{};
constexpr InlineStyle B = InlineStyle::bold();
constexpr InlineStyle I = InlineStyle::italic();
constexpr InlineStyle U = InlineStyle::underline();
constexpr InlineStyle S = InlineStyle::strikethrough();
constexpr InlineStyle H = InlineStyle::highlight();

struct ParseCase {
    std::string name;
    std::string text;
    std::vector<InlineRun> runs;
};

TEST(InlineMarkdown, ReadsMarkersAndEscapes) {
    const std::vector<ParseCase> cases{
        {"empty", "", {}},
        {"plain", "just words", {{"just words", plain}}},
        {"bold in the middle", "one **two** three", {{"one ", plain}, {"two", B}, {" three", plain}}},
        {"lone bold marker styles the rest", "a **b c", {{"a ", plain}, {"b c", B}}},
        {"closing tag without opener only ends the run", "a</u>b", {{"a", plain}, {"b", plain}}},
        {"trailing backslash stays", "end\\", {{"end\\", plain}}},
        {"backslash before a letter", "\\q", {{"q", plain}}},
        {"escaped markers", "\\*\\~\\<u>\\\\", {{"*~<u>\\", plain}}},
        {"single tilde and stray angle", "a~b <i>", {{"a~b <i>", plain}}},
        {"tags are case-sensitive", "<U>x", {{"<U>x", plain}}},
        {"every style", "***~~<u><mark>all</mark></u>~~***", {{"all", B | I | S | U | H}}},
        {"underline switched on twice", "<u>a<u>b</u>c", {{"a", U}, {"b", U}, {"c", plain}}},
        {"highlight", "x<mark>y</mark>", {{"x", plain}, {"y", H}}},
        {"marker characters in a grapheme", "*\u0301*x", {{"*\u0301", plain}, {"x", I}}},
        {"emoji", "\U0001F600 **\U0001F600**", {{"\U0001F600 ", plain}, {"\U0001F600", B}}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(parseInlineMarkdown(c.text), c.runs) << c.name;
    }
}

struct WriteCase {
    std::string name;
    std::vector<InlineRun> runs;
    std::string text;
};

TEST(InlineMarkdown, WritesEachRunWithItsOwnMarkers) {
    const std::vector<WriteCase> cases{
        {"nothing", {}, ""},
        {"empty runs skipped", {{"", B}, {"a", plain}}, "a"},
        {"marker order", {{"x", B | I | S | U | H}}, "***~~<u><mark>x</mark></u>~~***"},
        {"each run on its own", {{"a", B}, {"b", B}}, "**a****b**"},
        {"escapes", {{"\\*~<", plain}}, "\\\\\\*\\~\\<"},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(writeInlineMarkdown(c.runs), c.text) << c.name;
    }
}

struct RoundTripCase {
    std::string name;
    std::vector<InlineRun> written;
    std::vector<InlineRun> readBack;
};

TEST(InlineMarkdown, WriteThenReadKeepsOrMergesAsterisks) {
    const std::vector<RoundTripCase> cases{
        {"escaped plain text", {{"a\\b*c~d<e>", plain}}, {{"a\\b*c~d<e>", plain}}},
        {"styled escapes", {{"2*3", B}, {"<mark>", H}}, {{"2*3", B}, {"<mark>", H}}},
        {"italic then bold italic", {{"a", I}, {"b", B | I}}, {{"a", I}, {"b", I}}},
        {"two italics", {{"a", I}, {"b", I}}, {{"a", I}, {"b", B | I}}},
        {"bold then italic", {{"a", B}, {"b", I}}, {{"a", B}, {"b", I}}},
        {"italic then bold", {{"a", I}, {"b", B}}, {{"a", I}, {"b", B}}},
    };
    for (const RoundTripCase& c : cases) {
        EXPECT_EQ(parseInlineMarkdown(writeInlineMarkdown(c.written)), c.readBack) << c.name;
    }
}

struct SplitCase {
    std::string name;
    std::string text;
    std::ptrdiff_t offset;
    std::string head;
    std::string tail;
};

TEST(InlineMarkdown, SplitsAtVisibleOffsetsInUtf16Units) {
    const std::vector<SplitCase> cases{
        {"at zero", "a*b*", 0, "", "a*b*"},
        {"negative", "ab", -3, "", "ab"},
        {"rewrites the tail", "\\q**x", 0, "", "q**x**"},
        {"at the end", "**ab**", 2, "**ab**", ""},
        {"past the end", "ab", 9, "ab", ""},
        {"inside bold", "**abcd**", 2, "**ab**", "**cd**"},
        {"between runs", "a**b**", 1, "a", "**b**"},
        {"after an emoji", "\U0001F600x", 2, "\U0001F600", "x"},
        {"before an emoji", "x\U0001F600", 1, "x", "\U0001F600"},
        {"inside a surrogate pair cuts after it", "\U0001F600x", 1, "\U0001F600", "x"},
        {"accented letters", "caf\u00e9s", 4, "caf\u00e9", "s"},
        {"escapes survive", "a\\*b", 2, "a\\*", "b"},
    };
    for (const SplitCase& c : cases) {
        const auto [head, tail] = splitInlineMarkdown(c.text, c.offset);
        EXPECT_EQ(head, c.head) << c.name;
        EXPECT_EQ(tail, c.tail) << c.name;
    }
}

TEST(InlineMarkdown, VisibleLengthCountsUtf16UnitsOfTheRuns) {
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"", 0},       {"abc", 3},        {"**abc**", 3},
        {"\\*", 1},    {"\U0001F600", 2}, {"<mark>\U0001F600</mark>!", 3},
        {"\u00e9", 1}, {"e\u0301", 2},
    };
    for (const auto& [text, length] : cases) {
        EXPECT_EQ(inlineVisibleLength(text), length) << text;
    }
}

TEST(SlashCommands, FilterMatchesTitlesAndKeywordsInMenuOrder) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"head", {"Heading 1", "Heading 2", "Heading 3"}},
        {"LIST", {"Bulleted list", "Numbered list"}},
        {"hr", {"Divider"}},
        {"check", {"To-do"}},
        {"plain", {"Text"}},
        {" \t ",
         {"Text", "Heading 1", "Heading 2", "Heading 3", "To-do", "Bulleted list", "Numbered list", "Quote",
          "Divider", "Code"}},
        {"  Quo ", {"Quote"}},
        {"citation", {}},
        {"zzz", {}},
    };
    for (const auto& [query, titles] : cases) {
        std::vector<std::string> got;
        for (const SlashCommand& c : filterSlashCommands(query)) {
            got.push_back(c.title);
        }
        EXPECT_EQ(got, titles) << '"' << query << '"';
    }
}

TEST(SlashCommands, TableListsEveryKindOnce) {
    const auto table = slashCommands();
    ASSERT_EQ(table.size(), allNoteBlockKinds.size());
    EXPECT_EQ(table[4].kind, NoteBlockKind::todo);
    EXPECT_EQ(table[8].subtitle, "Horizontal rule");
    for (const NoteBlockKind kind : allNoteBlockKinds) {
        EXPECT_EQ(
            std::count_if(table.begin(), table.end(), [&](const SlashCommand& c) { return c.kind == kind; }),
            1);
    }
}

} // namespace
} // namespace kelvor
