#include "store/JsonColumns.h"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using nlohmann::json;

// Column texts that are no usable JSON of any shape.
const std::vector<std::optional<std::string>>& unreadableTexts() {
    static const std::vector<std::optional<std::string>> texts = {
        std::nullopt,       "", "   ", "null", "5", "\"text\"", "true", "{\"a\":", "[1, 2", "{'a': 1}",
        "{\"a\":\"\xff\"}",
    };
    return texts;
}

TEST(JsonColumnsTest, UnreadableTextDecodesToEmptyValues) {
    for (const auto& text : unreadableTexts()) {
        SCOPED_TRACE(text.value_or("<absent>"));
        EXPECT_EQ(decodeJSONDictionary(text), json::object());
        EXPECT_TRUE(decodeJSONStringArray(text).empty());
        EXPECT_TRUE(decodeJSONInt64Array(text).empty());
    }
}

TEST(JsonColumnsTest, DictionaryNeedsAnObject) {
    EXPECT_EQ(decodeJSONDictionary("{}"), json::object());
    EXPECT_TRUE(decodeJSONDictionary("{}").is_object());
    EXPECT_EQ(decodeJSONDictionary("[]"), json::object());
    EXPECT_EQ(decodeJSONDictionary("[{\"a\": 1}]"), json::object());
    EXPECT_EQ(decodeJSONDictionary(R"({"email":"ada@example.org","n":2,"tags":["x"]})"),
              json::parse(R"({"email":"ada@example.org","n":2,"tags":["x"]})"));
}

TEST(JsonColumnsTest, StringArrayIsAllOrNothing) {
    struct Case {
        const char* text;
        std::vector<std::string> result;
    };
    const std::vector<Case> cases = {
        {"[]", {}},
        {R"(["Ada", "A. Lovelace"])", {"Ada", "A. Lovelace"}},
        {R"(["Ada", "Bob", 3])", {}},
        {R"(["Ada", null])", {}},
        {R"([["Ada"]])", {}},
        {R"({"0": "Ada"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeJSONStringArray(std::string(c.text)), c.result);
    }
}

TEST(JsonColumnsTest, Int64ArrayTakesNumbersAndCutsFractions) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> result;
    };
    const std::vector<Case> cases = {
        {"[]", {}},
        {"[3, 4.9]", {3, 4}},
        {"[-2.7, 5.0]", {-2, 5}},
        {"[true, false, 7]", {1, 0, 7}},
        {"[3, \"4\"]", {}},
        {"[3, null]", {}},
        {"[9223372036854775807, -9223372036854775808]",
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}},
        {"[9223372036854775808]", {}},
        {"[1e30]", {}},
        {"{\"a\": 1}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeJSONInt64Array(std::string(c.text)), c.result);
    }
}

} // namespace
} // namespace kelvor
