#include "ToolCatalogGolden.h"
#include "agent/AgentRunner.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using nlohmann::json;

const json& function(std::size_t index) {
    return AgentRunner::toolCatalog().at(index).payload.at("function");
}

TEST(ToolCatalogTest, SevenToolsInOrderEachWithOneRequiredParameter) {
    const std::vector<std::pair<std::string, std::string>> expected{{"search_events", "query"},
                                                                    {"search_entities", "query"},
                                                                    {"search_meeting_notes", "query"},
                                                                    {"web_search", "query"},
                                                                    {"fetch_page", "url"},
                                                                    {"search_attached_documents", "query"},
                                                                    {"update_user_profile", "profile"}};
    const auto& catalog = AgentRunner::toolCatalog();
    ASSERT_EQ(catalog.size(), expected.size());
    EXPECT_EQ(&catalog, &AgentRunner::toolCatalog());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& payload = catalog[i].payload;
        EXPECT_EQ(payload.at("type"), "function");
        EXPECT_EQ(function(i).at("name"), expected[i].first);
        const json& parameters = function(i).at("parameters");
        EXPECT_EQ(parameters.at("type"), "object");
        EXPECT_EQ(parameters.at("required"), json::array({expected[i].second}));
        EXPECT_EQ(parameters.size(), 3U);
        for (const auto& [name, schema] : parameters.at("properties").items()) {
            for (const auto& [key, unused] : schema.items()) {
                EXPECT_TRUE(key == "type" || key == "description" || key == "enum" || key == "items")
                    << name << " has " << key;
            }
        }
    }
    EXPECT_EQ(AgentRunner::sideEffectOnlyTools(), std::set<std::string>{"update_user_profile"});
}

TEST(ToolCatalogTest, SchemasOfTheEventSearch) {
    const json& properties = function(0).at("parameters").at("properties");
    EXPECT_EQ(properties.size(), 6U);
    EXPECT_EQ(properties.at("mode").at("enum"), json::array({"hybrid", "vector", "lexical"}));
    EXPECT_EQ(properties.at("app_names").at("items"), (json{{"type", "string"}}));
    EXPECT_EQ(properties.at("date").at("items"), (json{{"type", "array"}, {"items", {{"type", "string"}}}}));
    EXPECT_EQ(properties.at("category").at("items").at("enum"),
              json::array({"read", "browse", "compose", "chat", "code", "stream", "search", "system"}));
    EXPECT_EQ(properties.at("limit"),
              (json{{"type", "integer"}, {"description", "Number of results to return (default 6)."}}));
    EXPECT_EQ(
        properties.at("date").at("description"),
        "Restrict by date as a list of intervals. Each interval is either a single date ['YYYY-MM-DD'] (a "
        "month "
        "'YYYY-MM' or year 'YYYY' also works) or an inclusive range ['YYYY-MM-DD','YYYY-MM-DD']. Results "
        "matching any interval are returned. Use real JSON with quoted strings, e.g. [[\"2024-04-01\"], "
        "[\"2025-05-05\",\"2026-01-02\"]]. Omit for no date restriction.");
}

TEST(ToolCatalogTest, TypographyIsKept) {
    EXPECT_NE(function(0)
                  .at("parameters")
                  .at("properties")
                  .at("mode")
                  .at("description")
                  .get<std::string>()
                  .find("Fusion \u2014 this"),
              std::string::npos);
    EXPECT_NE(function(1).at("description").get<std::string>().find("Use the `mode` parameter"),
              std::string::npos);
    EXPECT_NE(function(3).at("description").get<std::string>().find("call `fetch_page` on its URL."),
              std::string::npos);
    EXPECT_NE(function(6).at("description").get<std::string>().find("pass as `profile` replaces"),
              std::string::npos);
    EXPECT_EQ(function(2).at("parameters").at("properties").at("limit").at("description"),
              "Number of results to return (default 6, max 12).");
    EXPECT_EQ(function(1).at("parameters").at("properties").at("type").at("enum"),
              json::array({"person", "organization", "location", "interest", "occupation"}));
    EXPECT_EQ(function(4).at("parameters").at("properties").at("url").at("description"),
              "The absolute http(s) URL of the page to fetch, usually taken from a web_search result.");
}

TEST(ToolCatalogTest, EveryPayloadMatchesTheGoldenSchemas) {
    const json golden = json::parse(testing::toolCatalogGolden);
    const auto& catalog = AgentRunner::toolCatalog();
    ASSERT_EQ(golden.size(), catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        EXPECT_EQ(catalog[i].payload, golden[i]) << golden[i].at("function").at("name");
    }
}

} // namespace
} // namespace kelvor
