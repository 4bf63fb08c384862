#include "store/Searchable.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using nlohmann::json;

std::vector<std::string> flattened(const json& value) {
    std::vector<std::string> lines;
    appendSearchableValues(value, lines, 0);
    return lines;
}

TEST(SearchableTest, EntityTextHasTypeNameAndNonBlankAliases) {
    EXPECT_EQ(entitySearchableText("person", "ada lovelace", {"Ada", " \n\t "}, "", json::object()),
              "person\nada lovelace\nAda");
}

TEST(SearchableTest, GeneralBuilderOrdersHeadsExtrasOptionalTextAndData) {
    const json data = {{"note", "likes tea"}};
    EXPECT_EQ(searchableText(" Head ", "second", {"  alias  ", ""}, std::string(" as is "), data),
              " Head \nsecond\nalias\n as is \nlikes tea");
    EXPECT_EQ(searchableText("", "", {}, std::nullopt, json::object()), "");
    EXPECT_EQ(searchableText("", "name", {}, std::string(""), json::object()), "name");
}

TEST(SearchableTest, EventTextHasHeadsThenCriticalThenLargeData) {
    const json critical = {{"url", "https://example.org"}};
    const json large = {{"text", "Body text"}};
    EXPECT_EQ(eventSearchableText("Safari", "Example", "browse", critical, large),
              "Safari\nExample\nbrowse\nhttps://example.org\nBody text");
    EXPECT_EQ(eventSearchableText("", "Title only", "", json::object(), json::object()), "Title only");
}

TEST(SearchableTest, SkipKeysAreComparedIgnoringCase) {
    struct Case {
        const char* key;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"id", false},         {"UUID", false},
        {"Guid", false},       {"occurred_at", false},
        {"Created_At", false}, {"updated_at", false},
        {"timestamp", false},  {"TS", false},
        {"embedding", false},  {"vector", false},
        {"Hash", false},       {"checksum", false},
        {"etag", false},       {"reference_score", false},
        {"VERSION", false},    {"user_id", true},
        {"identity", true},    {"title", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto lines = flattened(json{{c.key, "value"}});
        EXPECT_EQ(lines, c.kept ? std::vector<std::string>{"value"} : std::vector<std::string>{});
    }
    // A skipped key drops its whole subtree.
    EXPECT_TRUE(flattened(json{{"Vector", {1.5, 2.5, {{"name", "x"}}}}}).empty());
}

TEST(SearchableTest, DatesUuidsAndBlankTextsAreDropped) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"2024-04-08", {}},
        {"2024-04-08T09:30", {}},
        {"2024-04-08 09:30:15", {}},
        {"2024-04-08T09:30:15.123Z", {}},
        {"2024-04-08T09:30:15+02:00", {}},
        {"2024-04-08T09:30:15-0200", {}},
        {"  2024-04-08\n", {}},
        {"123e4567-e89b-12d3-a456-426614174000", {}},
        {"123E4567-E89B-12D3-A456-426614174000", {}},
        {"", {}},
        {"   ", {}},
        {"\n\t", {}},
        {"2024-04-08 team meeting", {"2024-04-08 team meeting"}},
        {"2024-04-08T09", {"2024-04-08T09"}},
        {"123e4567-e89b-12d3-a456-42661417400", {"123e4567-e89b-12d3-a456-42661417400"}},
        {"  padded text \n", {"padded text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(flattened(json{{"value", c.text}}), c.lines);
    }
}

TEST(SearchableTest, NullsAndBooleansAddNothingButZeroAndOneAreNumbers) {
    const json data =
        json::parse(R"({"a": true, "b": false, "c": null, "d": "", "e": 0, "f": 1, "g": [null, true]})");
    EXPECT_EQ(flattened(data), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(eventSearchableText("Mail", "Inbox", "read", json::parse(R"({"x": null, "y": " "})"),
                                  json::parse(R"({"z": false})")),
              "Mail\nInbox\nread");
}

TEST(SearchableTest, NumbersAreIntegerTextWhenIntegralAndInRange) {
    struct Case {
        const char* json;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"42", "42"},
        {"-7", "-7"},
        {"3.0", "3"},
        {"2.5", "2.5"},
        {"-0.125", "-0.125"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9.223372036854775808e18", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(flattened(json::parse(std::string("[") + c.json + "]")), std::vector<std::string>{c.line});
    }
    // 2^63 and above no longer fit: a float text that reads back as the same value.
    for (const char* large : {"9223372036854775808", "9.3e18", "1e300"}) {
        SCOPED_TRACE(large);
        const auto lines = flattened(json::parse(std::string("[") + large + "]"));
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_NE(lines[0].find_first_of(".e"), std::string::npos);
        EXPECT_EQ(std::strtod(lines[0].c_str(), nullptr), std::strtod(large, nullptr));
    }
}

// The top object is depth 0 and its member values depth 1, so a text inside
// n arrays of a member sits at depth n + 1.
json nestedInArrays(int arrays) {
    json value = "deep";
    for (int i = 0; i < arrays; ++i) {
        value = json::array({value});
    }
    return json{{"k", value}};
}

TEST(SearchableTest, ValuesDeeperThanTheLimitAreDropped) {
    EXPECT_EQ(flattened(nestedInArrays(searchableDepthLimit - 1)), std::vector<std::string>{"deep"});
    EXPECT_TRUE(flattened(nestedInArrays(searchableDepthLimit)).empty());

    std::vector<std::string> lines;
    appendSearchableValues(json("at limit"), lines, searchableDepthLimit);
    appendSearchableValues(json("past limit"), lines, searchableDepthLimit + 1);
    EXPECT_EQ(lines, std::vector<std::string>{"at limit"});
}

TEST(SearchableTest, NestedObjectsAndArraysAreFlattenedInOrder) {
    const json data = json::parse(R"({"people": [{"name": "Ada", "id": "p1"}, {"name": "Bob", "age": 36}],
                                      "tags": ["x", "y"]})");
    EXPECT_EQ(flattened(data), (std::vector<std::string>{"Ada", "36", "Bob", "x", "y"}));
}

} // namespace
} // namespace kelvor
