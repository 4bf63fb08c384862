#include "util/Json.h"

#include "support/TestHelpers.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

using namespace kelvor;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

TEST(Json, CompactWritingSortsKeysOrKeepsInsertionOrder) {
    const json sorted = json::parse(R"({"b":1,"a":{"d":[1,2],"c":"x/y"}})");
    EXPECT_EQ(writeJsonCompact(sorted), R"({"a":{"c":"x/y","d":[1,2]},"b":1})");

    ordered_json ordered;
    ordered["b"] = 1;
    ordered["a"] = ordered_json{{"d", 2}, {"c", 3}};
    EXPECT_EQ(writeJsonCompact(ordered), R"({"b":1,"a":{"d":2,"c":3}})");
    EXPECT_EQ(writeJsonSortedCompact(ordered), R"({"a":{"c":3,"d":2},"b":1})");
}

TEST(Json, WritingKeepsUnicodeAndNeverThrows) {
    EXPECT_EQ(writeJsonCompact(json("caf\xC3\xA9 \"q\"\n")), "\"caf\xC3\xA9 \\\"q\\\"\\n\"");
    EXPECT_EQ(writeJsonCompact(json("a\xFF"
                                    "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

struct ReadCase {
    const char* text;
    bool withFragments;
    bool withoutFragments;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << kelvor::testing::caseLabel(c.text);
}

class JsonReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JsonReadTest, AcceptsOrRefusesAsAsked) {
    const auto& c = GetParam();
    EXPECT_EQ(readJson(c.text, JsonFragments::allowed).has_value(), c.withFragments) << c.text;
    EXPECT_EQ(readJson(c.text, JsonFragments::refused).has_value(), c.withoutFragments) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, JsonReadTest,
                         ::testing::Values(ReadCase{"5", true, false}, ReadCase{"\"x\"", true, false},
                                           ReadCase{"true", true, false}, ReadCase{"null", true, false},
                                           ReadCase{" {\"a\":1} ", true, true}, ReadCase{"[1,2]", true, true},
                                           ReadCase{"", false, false}, ReadCase{"{\"a\":", false, false},
                                           ReadCase{"two words", false, false},
                                           ReadCase{"{} {}", false, false}, ReadCase{"[1,]", false, false},
                                           ReadCase{"\"\xFF\"", false, false}));

TEST(Json, ReadObjectOnlyAcceptsObjects) {
    EXPECT_TRUE(readJsonObject(R"({"a":1})"));
    EXPECT_FALSE(readJsonObject("[1]"));
    EXPECT_FALSE(readJsonObject("nonsense"));
    const auto ordered = readOrderedJson(R"({"z":1,"a":2})", JsonFragments::refused);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->begin().key(), "z");
}

struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};

void PrintTo(const EqualityCase& c, std::ostream* os) {
    *os << kelvor::testing::caseLabel(std::string(c.a) + "_" + c.b);
}

class JsonEqualityTest : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(JsonEqualityTest, DeepEquality) {
    const auto& c = GetParam();
    EXPECT_EQ(jsonValuesEqual(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEqualityTest,
    ::testing::Values(EqualityCase{"1", "1.0", true}, EqualityCase{"1", "1.5", false},
                      EqualityCase{"2.5", "2.5", true}, EqualityCase{"true", "1", false},
                      EqualityCase{"false", "0", false}, EqualityCase{"null", "null", true},
                      EqualityCase{"null", "0", false}, EqualityCase{"\"1\"", "1", false},
                      EqualityCase{"-3", "-3.0", true}, EqualityCase{"18446744073709551615", "-1", false},
                      EqualityCase{"\"caf\xC3\xA9\"", "\"cafe\xCC\x81\"", true},
                      EqualityCase{R"({"a":1,"b":[1,{"c":null}]})", R"({"b":[1.0,{"c":null}],"a":1})", true},
                      EqualityCase{R"({"a":[1,2]})", R"({"a":[1,2,3]})", false},
                      EqualityCase{R"({"a":1})", R"({"a":1,"b":null})", false},
                      EqualityCase{"[]", "{}", false}));

TEST(Json, AbsentValues) {
    EXPECT_TRUE(jsonValuesEqual(std::nullopt, std::nullopt));
    EXPECT_FALSE(jsonValuesEqual(json(nullptr), std::nullopt));
    EXPECT_FALSE(jsonDictionariesEqual(json::array(), json::array()));
}

TEST(JsonTest, DocumentsNestedDeeperThanTheLimitAreRefused) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    const std::vector<Case> cases = {
        {"at the limit", nested(maxJsonDepth), true},
        {"one deeper", nested(maxJsonDepth + 1), false},
        {"100,000 balanced", nested(100'000), false},
        {"100,000 open", std::string(100'000, '['), false},
        {"objects", std::string(100'000, '{'), false},
        {"brackets inside a string", "[\"" + std::string(100'000, '[') + "\"]", true},
        {"escaped quote keeps the string open", "[\"\\\"[[[\"]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readJson(c.text, JsonFragments::allowed).has_value(), c.read);
        EXPECT_EQ(readOrderedJson(c.text, JsonFragments::refused).has_value(), c.read);
        if (c.read) {
            EXPECT_NO_THROW(parseJsonDocument(c.text));
        } else {
            EXPECT_THROW(parseJsonDocument(c.text), nlohmann::json::parse_error);
        }
    }
    EXPECT_EQ(jsonNestingDepth("{\"a\": [1, {\"b\": \"]]]\"}]}"), 3U);
}

} // namespace
