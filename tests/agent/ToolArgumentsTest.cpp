#include "agent/AgentRunner.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using nlohmann::json;

std::optional<std::int64_t> limitOf(const json& value) {
    return AgentRunner::integerArgument(json{{"limit", value}}, "limit");
}

std::vector<std::pair<std::string, std::optional<std::string>>> intervals(const json& value) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& interval :
         AgentRunner::dateIntervalsArgument(&value).value_or(std::vector<DateRangeFilter>{})) {
        out.emplace_back(interval.start, interval.end);
    }
    return out;
}

TEST(ToolArgumentsTest, Integers) {
    const std::vector<std::pair<json, std::optional<std::int64_t>>> cases{
        {12, 12},
        {12.0, 12},
        {"12", 12},
        {"+12", 12},
        {"-3", -3},
        {7.9, 7},
        {-2.5, -2},
        {" 12", std::nullopt},
        {"12.0", std::nullopt},
        {"+-1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {1e300, std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(limitOf(value), expected) << value.dump();
    }
    EXPECT_EQ(AgentRunner::integerArgument(json::object(), "limit"), std::nullopt);
}

TEST(ToolArgumentsTest, Strings) {
    const json arguments{{"q", "  spaced "}, {"n", 3}, {"e", ""}, {"z", nullptr}};
    EXPECT_EQ(AgentRunner::stringArgument(arguments, "q"), "  spaced ");
    EXPECT_EQ(AgentRunner::stringArgument(arguments, "e"), "");
    EXPECT_EQ(AgentRunner::stringArgument(arguments, "n"), std::nullopt);
    EXPECT_EQ(AgentRunner::stringArgument(arguments, "z"), std::nullopt);
    EXPECT_EQ(AgentRunner::stringArgument(arguments, "missing"), std::nullopt);
}

TEST(ToolArgumentsTest, StringLists) {
    const json single = "Safari";
    const json mixed = json::array({"Safari", "", 3, "  Messages "});
    const json blank = "   ";
    EXPECT_EQ(AgentRunner::stringListArgument(&single), (std::vector<std::string>{"Safari"}));
    EXPECT_EQ(AgentRunner::stringListArgument(&mixed), (std::vector<std::string>{"Safari", "Messages"}));
    EXPECT_EQ(AgentRunner::stringListArgument(&blank), std::nullopt);
    EXPECT_EQ(AgentRunner::stringListArgument(nullptr), std::nullopt);
}

TEST(ToolArgumentsTest, DateIntervals) {
    using Out = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(intervals(json::parse(R"([["2024-04-01"], ["2025-05-05","2026-01-02"]])")),
              (Out{{"2024-04-01", std::nullopt}, {"2025-05-05", "2026-01-02"}}));
    EXPECT_EQ(intervals(json::parse(R"(["2024-04", "2024-06"])")),
              (Out{{"2024-04", std::nullopt}, {"2024-06", std::nullopt}}));
    EXPECT_EQ(intervals(json::parse(R"([["2024-06-30", "2024-06-01"]])")),
              (Out{{"2024-06-30", "2024-06-01"}}));
    EXPECT_EQ(intervals(json::parse(R"([["2024-04", "2024-06", "2024-09"]])")),
              (Out{{"2024-04", "2024-06"}}));
    EXPECT_EQ(intervals("from 2024-04-01 to 2024-05-01"),
              (Out{{"2024-04-01", std::nullopt}, {"2024-05-01", std::nullopt}}));
    EXPECT_EQ(intervals("2024"), Out{});
    EXPECT_EQ(intervals(json::array({"2024"})), (Out{{"2024", std::nullopt}}));
    EXPECT_EQ(intervals(json::parse(R"([["  ", ""]])")), Out{});
    EXPECT_EQ(intervals(json::object()), Out{});
    EXPECT_EQ(intervals(json::parse(R"([[" 2024-01-01 ", 5, "2024-02-01"]])")),
              (Out{{"2024-01-01", "2024-02-01"}}));
}

TEST(ToolArgumentsTest, Categories) {
    const std::vector<std::pair<json, std::optional<std::vector<std::string>>>> cases{
        {"read", std::vector<std::string>{"read"}},
        {json::array({"code", "code", "chat"}), std::vector<std::string>{"code", "chat"}},
        {json::array({"Read"}), std::nullopt},
        {json::array({" read"}), std::nullopt},
        {json::array({1, "system"}), std::vector<std::string>{"system"}},
        {42, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(AgentRunner::categoriesArgument(&value), expected) << value.dump();
    }
    EXPECT_EQ(AgentRunner::categoriesArgument(nullptr), std::nullopt);
}

TEST(ToolArgumentsTest, SearchModes) {
    const std::vector<std::pair<json, HybridSearchMode>> cases{
        {"vector", HybridSearchMode::vector}, {"lexical", HybridSearchMode::lexical},
        {"hybrid", HybridSearchMode::hybrid}, {"Vector", HybridSearchMode::hybrid},
        {3, HybridSearchMode::hybrid},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(AgentRunner::searchModeArgument(&value), expected) << value.dump();
    }
    EXPECT_EQ(AgentRunner::searchModeArgument(nullptr), HybridSearchMode::hybrid);
}

} // namespace
} // namespace kelvor
