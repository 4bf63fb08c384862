#include "inference/ModelFormat.h"
#include "inference/StreamingToolCallParser.h"
#include "inference/ThinkingStripper.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kelvor;
using nlohmann::json;
using Item = ToolCallStreamItem;

namespace {

std::vector<Item> feedAll(StreamingToolCallParser& parser, const std::vector<std::string>& pieces) {
    std::vector<Item> items;
    for (const std::string& piece : pieces) {
        for (Item& item : parser.feed(piece)) {
            items.push_back(std::move(item));
        }
    }
    for (Item& item : parser.flush()) {
        items.push_back(std::move(item));
    }
    return items;
}

ModelFormat jsonFormat(bool array) {
    ModelFormat format = ModelFormat::defaultFormat();
    format.name = "json";
    format.toolCallFormat = "json";
    format.toolCallsArray = array;
    return format;
}

const std::string searchBlock =
    "<tool_call>\n<function=search_events>\n<parameter=query>\nlunch\n</parameter>\n"
    "<parameter=limit>\n5\n</parameter>\n</function>\n</tool_call>";

TEST(StreamingToolCallParser, ReleasesProseAndCallsAsTheyComplete) {
    StreamingToolCallParser parser(ModelFormat::defaultFormat());
    EXPECT_EQ(parser.guardLength(), 11u);
    EXPECT_EQ(parser.feed("Let me check.<tool"), std::vector<Item>{Item::prose("Let me ")});
    const auto second =
        parser.feed("_call>\n<function=search_events>\n<parameter=query>\nlunch\n</parameter>\n"
                    "<parameter=limit>\n5\n</parameter>\n</function>\n</tool");
    EXPECT_EQ(second, std::vector<Item>{Item::prose("check.")});
    const auto third = parser.feed("_call>Done");
    ASSERT_EQ(third.size(), 1u);
    ASSERT_EQ(third[0].kind(), Item::Kind::toolCall);
    EXPECT_EQ(third[0].call().name, "search_events");
    EXPECT_EQ(third[0].call().arguments, (json{{"query", "lunch"}, {"limit", 5}}));
    EXPECT_TRUE(third[0].call().arguments["limit"].is_number_integer());
    EXPECT_EQ(parser.flush(), std::vector<Item>{Item::prose("Done")});
}

TEST(StreamingToolCallParser, AnySplitGivesTheSameItems) {
    const std::string reply = "Checking. " + searchBlock + " and " + searchBlock + " done";
    const ToolCall call{"search_events", json{{"query", "lunch"}, {"limit", 5}}};
    for (std::size_t size = 1; size <= reply.size(); size += 3) {
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < reply.size(); i += size) {
            pieces.push_back(reply.substr(i, size));
        }
        StreamingToolCallParser parser(ModelFormat::defaultFormat());
        std::string prose;
        std::vector<ToolCall> calls;
        for (const Item& item : feedAll(parser, pieces)) {
            if (item.kind() == Item::Kind::prose) {
                EXPECT_FALSE(item.text().empty());
                prose += item.text();
            } else {
                calls.push_back(item.call());
            }
        }
        EXPECT_EQ(prose, "Checking.  and  done") << "piece size " << size;
        EXPECT_EQ(calls, (std::vector<ToolCall>{call, call})) << "piece size " << size;
    }
}

TEST(StreamingToolCallParser, TwoFunctionsInOneBlockGiveTwoCallsInOrder) {
    StreamingToolCallParser parser(ModelFormat::defaultFormat());
    const auto items = feedAll(parser, {"<tool_call><function=a><parameter=x>1</parameter></function>"
                                        "<function=b></function></tool_call>"});
    EXPECT_EQ(items, (std::vector<Item>{Item::toolCall({"a", json{{"x", 1}}}),
                                        Item::toolCall({"b", json::object()})}));
}

TEST(StreamingToolCallParser, UnclosedToolCallIsDroppedAtFlush) {
    StreamingToolCallParser parser(ModelFormat::defaultFormat());
    const auto items = feedAll(parser, {"Before <tool_call><function=a>", "<parameter=x>1"});
    EXPECT_EQ(items, std::vector<Item>{Item::prose("Before ")});
    EXPECT_TRUE(parser.isInToolCall());
}

TEST(StreamingToolCallParser, MalformedBodyVanishesButProseSurvives) {
    StreamingToolCallParser parser(ModelFormat::defaultFormat());
    EXPECT_EQ(feedAll(parser, {"A <tool_call>no markup here</tool_call> B"}),
              (std::vector<Item>{Item::prose("A "), Item::prose(" B")}));
    StreamingToolCallParser jsonParser(jsonFormat(false));
    EXPECT_EQ(feedAll(jsonParser, {"A <tool_call>{not json</tool_call> B"}),
              (std::vector<Item>{Item::prose("A "), Item::prose(" B")}));
}

TEST(StreamingToolCallParser, FormatWithoutTagsReturnsEveryPieceAsProse) {
    ModelFormat format = ModelFormat::defaultFormat();
    format.toolCallOpen.reset();
    StreamingToolCallParser parser(format);
    EXPECT_EQ(parser.feed("<tool_call>x"), std::vector<Item>{Item::prose("<tool_call>x")});
    EXPECT_TRUE(parser.feed("").empty());
    EXPECT_TRUE(parser.flush().empty());
}

TEST(StreamingToolCallParser, JsonMarkup) {
    StreamingToolCallParser parser(jsonFormat(false));
    const auto items = feedAll(parser, {"Sure.<tool_call>\n{\"name\": \"web_search\", \"argu",
                                        "ments\": {\"q\": \"a/b\"}}\n</tool_", "call>"});
    EXPECT_EQ(items,
              (std::vector<Item>{Item::prose("Sure."), Item::toolCall({"web_search", json{{"q", "a/b"}}})}));
}

TEST(StreamingToolCallParser, FollowsTheThinkingStripper) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    StreamingToolCallParser parser(ModelFormat::defaultFormat());
    std::vector<Item> items;
    std::string assistantText;
    for (const std::string piece : {"<think>should I <tool_call>?</thi", "nk>Looking.<tool_call><function=f>",
                                    "</function></tool_call>"}) {
        const std::string visible = stripper.feed(piece);
        assistantText += visible;
        for (Item& item : parser.feed(visible)) {
            items.push_back(std::move(item));
        }
    }
    const std::string rest = stripper.flush();
    assistantText += rest;
    for (Item& item : parser.feed(rest)) {
        items.push_back(std::move(item));
    }
    for (Item& item : parser.flush()) {
        items.push_back(std::move(item));
    }
    EXPECT_EQ(items, (std::vector<Item>{Item::prose("Looking."), Item::toolCall({"f", json::object()})}));
    EXPECT_EQ(assistantText, "Looking.<tool_call><function=f></function></tool_call>");
}

TEST(ToolCallParsing, ParameterWithoutClosingTagStillCounts) {
    const auto calls =
        ModelFormat::parseXMLToolCalls("<function=f>\n<parameter=a>\none\n<parameter=b>\n2\n</function>");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (json{{"a", "one"}, {"b", 2}}));
    const auto unclosed = ModelFormat::parseXMLToolCalls("<function= g >\n<parameter=a>x");
    ASSERT_EQ(unclosed.size(), 1u);
    EXPECT_EQ(unclosed[0], (ToolCall{"g", json{{"a", "x"}}}));
    const auto repeated = ModelFormat::parseXMLToolCalls(
        "<function=h><parameter=k>1</parameter><parameter=k>2</parameter></function>");
    EXPECT_EQ(repeated[0].arguments, (json{{"k", 2}}));
    EXPECT_TRUE(ModelFormat::parseXMLToolCalls("plain text").empty());
}

struct ValueCase {
    const char* raw;
    json expected;
};

TEST(ToolCallParsing, DecodeParameterValue) {
    const std::vector<ValueCase> cases = {
        {"true", json(true)},
        {"\"7\"", json("7")},
        {"two words", json("two words")},
        {"", json("")},
        {"  \n 42 \n", json(42)},
        {"2.5", json(2.5)},
        {"null", json(nullptr)},
        {"[1, \"a\"]", json::array({1, "a"})},
        {"{\"k\": {\"n\": 1}}", json{{"k", {{"n", 1}}}}},
        {"{broken", json("{broken")},
        {"caf\xC3\xA9", json("caf\xC3\xA9")},
    };
    for (const auto& c : cases) {
        const json value = decodeParameterValue(c.raw);
        EXPECT_EQ(value, c.expected) << c.raw;
        // Integers may come back signed or unsigned; every other kind must match exactly.
        const auto kind = [](const json& j) {
            return j.is_number_integer() ? json::value_t::number_integer : j.type();
        };
        EXPECT_EQ(kind(value), kind(c.expected)) << c.raw;
    }
}

TEST(ToolCallParsing, JsonBodies) {
    const std::string two = R"([{"name":"a","arguments":{"x":1}},{"name":"b"}])";
    EXPECT_EQ(ModelFormat::parseJSONToolCalls(two, "arguments", true),
              (std::vector<ToolCall>{{"a", json{{"x", 1}}}, {"b", json::object()}}));
    EXPECT_TRUE(ModelFormat::parseJSONToolCalls(two, "arguments", false).empty());
    EXPECT_EQ(ModelFormat::parseJSONToolCalls(R"({"name":" spaced ","parameters":"{\"q\":\"x\"}"})",
                                              "parameters", false),
              (std::vector<ToolCall>{{" spaced ", json{{"q", "x"}}}}));
    EXPECT_EQ(ModelFormat::parseJSONToolCalls(R"({"name":"n","arguments":null})", "arguments", false),
              (std::vector<ToolCall>{{"n", json::object()}}));
    EXPECT_EQ(ModelFormat::parseJSONToolCalls(R"({"name":"n","arguments":[1]})", "arguments", false),
              (std::vector<ToolCall>{{"n", json::object()}}));
    EXPECT_TRUE(ModelFormat::parseJSONToolCalls(R"({"name":5})", "arguments", false).empty());
    EXPECT_TRUE(ModelFormat::parseJSONToolCalls("{}", "arguments", false).empty());
    EXPECT_TRUE(ModelFormat::parseJSONToolCalls("\"text\"", "arguments", false).empty());
}

TEST(ToolCallParsing, ExtractToolCallsFromCompleteReplies) {
    const ModelFormat& format = ModelFormat::defaultFormat();
    const auto both = format.extractToolCalls("A " + searchBlock + " B");
    EXPECT_EQ(both.prose, "A B");
    EXPECT_EQ(both.calls, (std::vector<ToolCall>{{"search_events", json{{"query", "lunch"}, {"limit", 5}}}}));

    const auto unfinished = format.extractToolCalls("A <tool_call> unfinished");
    EXPECT_EQ(unfinished.prose, "A");
    EXPECT_TRUE(unfinished.calls.empty());

    const auto onlyCall = format.extractToolCalls(searchBlock);
    EXPECT_EQ(onlyCall.prose, std::nullopt);
    EXPECT_EQ(onlyCall.calls.size(), 1u);

    EXPECT_EQ(format.extractToolCalls("").prose, std::nullopt);
    EXPECT_EQ(format.extractToolCalls("  plain answer \n").prose, "plain answer");

    ModelFormat noTags = format;
    noTags.toolCallClose.reset();
    const auto untouched = noTags.extractToolCalls(" A " + searchBlock);
    EXPECT_EQ(untouched.prose, "A " + searchBlock);
    EXPECT_TRUE(untouched.calls.empty());

    const auto array = jsonFormat(true).extractToolCalls(
        R"(x <tool_call>[{"name":"a"},{"name":"b","arguments":{"k":true}}]</tool_call> y <tool_call>[]</tool_call>)");
    EXPECT_EQ(array.prose, "x y");
    EXPECT_EQ(array.calls, (std::vector<ToolCall>{{"a", json::object()}, {"b", json{{"k", true}}}}));
}

} // namespace
