#include "util/Text.h"

#include "support/TestHelpers.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

using namespace kelvor;

namespace {

struct GraphemeCase {
    const char* label;
    std::string text;
    std::size_t count;
};

void PrintTo(const GraphemeCase& c, std::ostream* os) {
    *os << kelvor::testing::caseLabel(c.label);
}

class GraphemeCountTest : public ::testing::TestWithParam<GraphemeCase> {};

TEST_P(GraphemeCountTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(GetParam().text), GetParam().count) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GraphemeCountTest,
    ::testing::Values(
        GraphemeCase{"empty", "", 0}, GraphemeCase{"ascii", "hello", 5},
        GraphemeCase{"crlf is one", "a\r\nb", 3}, GraphemeCase{"decomposed e acute", "e\xCC\x81", 1},
        GraphemeCase{"two combining marks", "a\xCC\x81\xCC\xA7x", 2},
        // family: man ZWJ woman ZWJ girl
        GraphemeCase{"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
                     1},
        // flags of France and Germany (regional indicator pairs)
        GraphemeCase{"two flags", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
        // Devanagari "ksha" + vowel sign i: KA VIRAMA SSA VOWEL-SIGN-I
        GraphemeCase{"indic cluster", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF", 1},
        GraphemeCase{"thumbs up with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},
        GraphemeCase{"ill-formed bytes",
                     "a\xFF"
                     "b",
                     3}));

TEST(Text, PrefixAndSuffixKeepClustersWhole) {
    const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    const std::string s = "e\xCC\x81" + flags + "z";
    EXPECT_EQ(graphemePrefix(s, 1), "e\xCC\x81");
    EXPECT_EQ(graphemePrefix(s, 2), "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(graphemePrefix(s, 10), s);
    EXPECT_EQ(graphemeSuffix(s, 2), "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
                                    "z");
    EXPECT_EQ(graphemeSuffixOffset(s, 9), 0u);
    EXPECT_EQ(lastGrapheme("ab\r\n"), "\r\n");
    EXPECT_EQ(firstGrapheme(""), "");
    EXPECT_EQ(graphemeBoundaries("e\xCC\x81x"), (std::vector<std::size_t>{0, 3, 4}));
}

TEST(Text, NfcEqualityIsCanonicalEquivalence) {
    EXPECT_TRUE(nfcEqual("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_EQ(nfcNormalized("cafe\xCC\x81"), "caf\xC3\xA9");
    // Ordering of combining marks of different classes does not matter.
    EXPECT_TRUE(nfcEqual("a\xCC\x81\xCC\xA7", "a\xCC\xA7\xCC\x81"));
    EXPECT_FALSE(nfcEqual("cafe", "caf\xC3\xA9"));
    EXPECT_FALSE(nfcEqual("abc", "abd"));
    // Compatibility forms are not canonically equivalent: the "fi" ligature stays distinct.
    EXPECT_FALSE(nfcEqual("\xEF\xAC\x81", "fi"));
}

struct TrimCase {
    std::string input;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << kelvor::testing::caseLabel(c.input);
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimmed(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, TrimTest,
                         ::testing::Values(TrimCase{"  hi  ", "hi"}, TrimCase{"\n\t hi \r\n", "hi"},
                                           TrimCase{" \t\n ", ""}, TrimCase{"", ""},
                                           // no-break space, ideographic space, line separator, next line
                                           TrimCase{"\xC2\xA0\xE3\x80\x80hi there\xE2\x80\xA8\xC2\x85",
                                                    "hi there"},
                                           // em space and narrow no-break space
                                           TrimCase{"\xE2\x80\x83x\xE2\x80\xAF", "x"},
                                           // zero-width space is not White_Space
                                           TrimCase{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
                                           // a space carrying a combining mark is a visible cluster
                                           TrimCase{" \xCC\x81x ", " \xCC\x81x"}, TrimCase{"a b", "a b"}));

TEST(Text, CollapsesWhiteSpaceRuns) {
    EXPECT_EQ(collapseWhiteSpace("a \t\n b\xC2\xA0\xC2\xA0"
                                 "c "),
              "a b c ");
    EXPECT_EQ(collapseWhiteSpace("abc"), "abc");
}

TEST(Text, LowerCasingIsLocaleIndependent) {
    EXPECT_EQ(lowercased("HeLLo"), "hello");
    EXPECT_EQ(lowercased("\xC3\x84PFEL"), "\xC3\xA4pfel");
    // Capital I stays i (no Turkish dotless i); capital dotted I lower-cases to i + combining dot.
    EXPECT_EQ(lowercased("I"), "i");
    EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(lowercased("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
    EXPECT_TRUE(equalsIgnoringCase("Stra\xC3\x9F"
                                   "e",
                                   "STRASSE"));
    EXPECT_TRUE(equalsIgnoringCase("CAF\xC3\x89", "cafe\xCC\x81"));
    EXPECT_FALSE(equalsIgnoringCase("abc", "abd"));
}

TEST(Text, WhiteSpaceClassification) {
    EXPECT_TRUE(isWhiteSpace(U'\u3000'));
    EXPECT_TRUE(isWhiteSpace(U'\n'));
    EXPECT_FALSE(isWhiteSpace(U'\u200B'));
    EXPECT_TRUE(isWhiteSpaceText("\r\n"));
    EXPECT_FALSE(isWhiteSpaceText(""));
    EXPECT_FALSE(isWhiteSpaceText(" a"));
}

} // namespace
