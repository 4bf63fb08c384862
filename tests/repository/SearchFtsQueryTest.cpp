#include "repository/FtsQuery.h"
#include "store/Database.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor {
namespace {

TEST(SearchFtsQueryTest, PhraseQuotesAndDoublesInnerQuotes) {
    EXPECT_EQ(ftsPhrase("hello"), "\"hello\"");
    EXPECT_EQ(ftsPhrase(""), "\"\"");
    EXPECT_EQ(ftsPhrase("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(ftsPhrase("  lead"), "\"  lead\"");
    EXPECT_EQ(ftsPhrase("a*b:c"), "\"a*b:c\"");
    EXPECT_EQ(ftsPhrase(std::string("ab\0c", 4)), "\"abc\"");
}

TEST(SearchFtsQueryTest, LexicalQueryNeedsThreeCharactersAfterTrimming) {
    struct Case {
        std::string query;
        bool expected;
    };
    for (const auto& [query, expected] : std::vector<Case>{
             {"abc", true},
             {"ab", false},
             {"  ab  ", false},   // white space at the ends does not count
             {"\n\tab\n", false}, // nor do line breaks and tabs
             {"a b", true},       // inner white space does
             {"", false},
             {"   ", false},
             {"e\xCC\x81"
              "e\xCC\x81",
              false},                                      // two characters of two code points each
             {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!!", true}, // an emoji with skin tone counts once
             {"\xE3\x80\x80"
              "ab"
              "\xE3\x80\x80",
              false}, // ideographic spaces trim too
         }) {
        EXPECT_EQ(isLexicalQuery(query), expected) << query;
    }
}

class SearchFtsQueryMatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_->execute("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='trigram')");
        for (const char* body : {
                 "alpha OR beta",
                 "alpha and beta",
                 "NEAR(foo bar)",
                 "body:secret note",
                 "prefix* match",
                 "she said \"hello\" twice",
                 "(grouped) words",
                 "-leading minus",
                 "Grüße aus Köln",
             }) {
            db_->run("INSERT INTO t (body) VALUES (?)", {SQLValue::text(body)});
        }
    }

    std::vector<std::int64_t> match(const std::string& text) {
        std::vector<std::int64_t> ids;
        for (const Row& row : db_->query("SELECT rowid AS id FROM t WHERE t MATCH ? ORDER BY rank, rowid",
                                         {SQLValue::text(ftsPhrase(text))})) {
            ids.push_back(row.int64("id").value_or(-1));
        }
        return ids;
    }

    std::shared_ptr<Database> db_ = Database::open(":memory:", false);
};

TEST_F(SearchFtsQueryMatchTest, QuerySyntaxIsSearchedAsText) {
    struct Case {
        std::string query;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases{
        {"alpha OR beta", {1}},              // not an OR of two terms
        {"NEAR(foo bar)", {3}},              // not a NEAR group
        {"body:secret", {4}},                // not a column filter
        {"prefix*", {5}},                    // not a prefix query
        {"said \"hello\"", {6}},             // inner quotes are literal
        {"\"hello\"", {6}},                  // a query that is only a quoted word
        {"(grouped)", {7}},                  // brackets are literal
        {"-leading", {8}},                   // a leading minus is no NOT
        {"gRÜßE", {9}},                      // trigram matching ignores case
        {"alpha AND beta", {2}},             // AND is a word of the phrase, case-folded
        {"\"", {}},                          // a lone quote
        {"\"\"\"", {}},                      // three quotes
        {"*", {}},                           // a lone star
        {"NOT", {4}},                        // a bare operator word is a substring ("note")
        {"AND OR NOT", {}},                  // operators only
        {"^start", {}},                      // the initial-token marker
        {"a:b:c", {}},                       // several colons
        {"(((", {}},                         // unbalanced brackets
        {"\"unterminated", {}},              // an unbalanced quote
        {"x + y", {}},                       // the phrase-join operator
        {"{body}: secret", {}},              // a column-set filter
        {std::string("NEAR(\0foo", 9), {3}}, // searched without the NUL, which would end the query
        {"\xFF\xFE\xFD", {}},                // bytes that are not UTF-8
    };
    for (const auto& [query, expected] : cases) {
        std::vector<std::int64_t> ids;
        EXPECT_NO_THROW(ids = match(query)) << query;
        EXPECT_EQ(ids, expected) << query;
    }
}

TEST_F(SearchFtsQueryMatchTest, PhraseMatchesWordsInOrderOnly) {
    EXPECT_EQ(match("beta alpha"), std::vector<std::int64_t>{});
    EXPECT_EQ(match("alpha and"), std::vector<std::int64_t>{2});
}

} // namespace
} // namespace kelvor
