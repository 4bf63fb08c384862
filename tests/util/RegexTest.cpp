#include "util/Regex.h"

#include <gtest/gtest.h>
#include <string>

using namespace kelvor;

namespace {

TEST(Regex, SearchReportsGroupsWithOffsetsAndUnmatchedGroups) {
    const Regex re("(\\w+)=(\\d+)?(x)?");
    const auto m = re.search("skip key=42 rest");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "key=42");
    EXPECT_EQ(m->begin(), 5u);
    EXPECT_EQ(m->end(), 11u);
    EXPECT_EQ(m->group(1), "key");
    EXPECT_EQ(m->groups[2]->begin, 9u);
    EXPECT_FALSE(m->matched(3));
    EXPECT_EQ(m->group(3), std::nullopt);
    EXPECT_EQ(re.captureCount(), 3u);
}

TEST(Regex, SearchFromOffset) {
    const Regex re("a");
    EXPECT_EQ(re.search("a_a", 1)->begin(), 2u);
    EXPECT_FALSE(re.search("a_a", 3));
    EXPECT_FALSE(re.search("a_a", 99));
}

TEST(Regex, LookAheadAndLazyQuantifiers) {
    const Regex lookAhead("foo(?=bar)");
    EXPECT_FALSE(lookAhead.matches("foobaz"));
    EXPECT_EQ(lookAhead.search("foobaz foobar")->begin(), 7u);

    const Regex lazy("<b>(.*?)</b>");
    const auto all = lazy.findAll("<b>1</b><b>2</b>");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].group(1), "1");
    EXPECT_EQ(all[1].group(1), "2");
}

TEST(Regex, DotAllAndMultilineOptions) {
    const std::string text = "<a>line1\nline2</a>";
    EXPECT_FALSE(Regex("<a>(.*)</a>").matches(text));
    const auto m = Regex("<a>(.*)</a>", {.dotAll = true}).search(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "line1\nline2");

    EXPECT_EQ(Regex("^line2").findAll("line1\nline2").size(), 0u);
    EXPECT_EQ(Regex("^line2", {.multiline = true}).findAll("line1\nline2").size(), 1u);
    EXPECT_TRUE(Regex("HELLO", {.caseless = true}).matches("say hello"));
    EXPECT_TRUE(Regex("\xC3\x84", {.caseless = true}).matches("\xC3\xA4"));
}

TEST(Regex, UnicodeClassesAndOffsetsInBytes) {
    const auto m = Regex("\\w+").search("  caf\xC3\xA9!");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text(), "caf\xC3\xA9");
    EXPECT_EQ(m->end(), 7u);
    EXPECT_TRUE(Regex("^\\p{L}+$").matches("\xD0\xBF\xD1\x80\xD0\xB8"));
    // Ill-formed input still matches around the bad bytes.
    EXPECT_EQ(Regex("b")
                  .search("a\xFF"
                          "b")
                  ->begin(),
              2u);
}

TEST(Regex, FindAllAndReplaceAllHandleEmptyMatches) {
    EXPECT_EQ(Regex("x*").replaceAll("abc", "-"), "-a-b-c-");
    // After an empty match the search moves on by a whole character, never into one.
    std::vector<std::size_t> begins;
    for (const auto& m : Regex("\xC3\xA9?").findAll("\xC3\xA9z")) {
        begins.push_back(m.begin());
    }
    EXPECT_EQ(begins, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(Regex("y*").findAll("\xC3\xA9").size(), 2u);
    const std::string replaced =
        Regex("(\\d+)").replaceAll("a1b22", [](const RegexMatch& m) { return "<" + *m.group(1) + ">"; });
    EXPECT_EQ(replaced, "a<1>b<22>");
}

TEST(Regex, BadPatternThrowsClearError) {
    try {
        const Regex re("(unclosed");
        FAIL() << "expected an error";
    } catch (const RegexError& e) {
        EXPECT_EQ(e.errorCase(), RegexError::Case::badPattern);
        EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("offset"), std::string::npos);
    }
}

TEST(Regex, LongInputDoesNotExhaustTheStack) {
    const std::string body(2'000'000, 'a');
    const auto m = Regex("<x>(.*?)</x>", {.dotAll = true}).search("<x>" + body + "\n</x>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1)->size(), body.size() + 1);
    // A pattern that needs a backtracking frame per character either matches
    // or reports the limit; it never overflows the stack.
    try {
        EXPECT_TRUE(Regex("^(a|b)*$").matches(body));
    } catch (const RegexError& e) {
        EXPECT_EQ(e.errorCase(), RegexError::Case::matchLimit);
    }
}

TEST(Regex, CatastrophicBacktrackingReportsTheLimit) {
    const std::string text = std::string(40, 'a') + "!";
    try {
        (void)Regex("^(a+)+$").matches(text);
        FAIL() << "expected the match limit";
    } catch (const RegexError& e) {
        EXPECT_EQ(e.errorCase(), RegexError::Case::matchLimit);
    }
}

} // namespace
