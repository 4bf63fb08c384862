#include "AgentFixtures.h"
#include "agent/AgentRunner.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using nlohmann::json;

class ToolDispatchTest : public ::testing::Test, protected AgentStore {
protected:
    std::string run(const std::string& name, const json& arguments,
                    const std::string& userText = "budget review") {
        return AgentRunner::executeTool(name, arguments, *repository, context, userText);
    }

    std::shared_ptr<FakeWebClient> web = std::make_shared<FakeWebClient>();
    AgentToolContext context{"S1", web};
};

TEST_F(ToolDispatchTest, UnknownToolsReachNothing) {
    EXPECT_EQ(run("Search_Events", json{{"query", "x"}}), "[error: unknown tool 'Search_Events']");
    EXPECT_EQ(run("", json::object()), "[error: unknown tool '']");
    EXPECT_TRUE(web->calls().empty());
    EXPECT_TRUE(backend->calls().empty());
}

TEST_F(ToolDispatchTest, WebSearchTexts) {
    web->answer(std::vector<WebResult>{{"Rust", "https://rust-lang.org/", "A language"},
                                       {"Book", "https://doc.rust-lang.org/book/", ""}});
    EXPECT_EQ(run("web_search", json{{"query", "rust"}}),
              "Found 2 web result(s):\n\nRust\n  https://rust-lang.org/\n  A language\n\nBook\n"
              "  https://doc.rust-lang.org/book/");
    EXPECT_EQ(run("web_search", json{{"query", "none"}}), "No results found.");
    web->answer(WebError::rateLimited());
    EXPECT_EQ(run("web_search", json{{"query", "x"}}),
              "Web search is temporarily rate-limited; try again shortly.");
    web->answer(WebError::network("offline"));
    EXPECT_EQ(run("web_search", json{{"query", "x"}}), "Web search failed: offline.");
    web->answer(WebError::badURL());
    EXPECT_THROW(run("web_search", json{{"query", "x"}}), WebError);

    const std::vector<std::pair<json, std::int64_t>> limits{
        {json::object(), 5},         {json{{"limit", 12}}, 10},  {json{{"limit", "12"}}, 10},
        {json{{"limit", 12.7}}, 10}, {json{{"limit", 3}}, 3},    {json{{"limit", -4}}, 5},
        {json{{"limit", 0}}, 0},     {json{{"limit", " 3"}}, 5},
    };
    for (const auto& [arguments, expected] : limits) {
        run("web_search", arguments, "typed question");
        const auto call = web->calls().back();
        EXPECT_EQ(call.limit, expected) << arguments.dump();
        EXPECT_EQ(call.text, "typed question") << arguments.dump();
    }
    run("web_search", json{{"query", 42}}, "typed question");
    EXPECT_EQ(web->calls().back().text, "typed question");
}

TEST_F(ToolDispatchTest, FetchPageTexts) {
    const std::string url = "https://example.com/a";
    EXPECT_EQ(run("fetch_page", json::object()), "fetch_page requires a 'url' argument.");
    EXPECT_EQ(run("fetch_page", json{{"url", 7}}), "fetch_page requires a 'url' argument.");
    EXPECT_TRUE(web->calls().empty());

    web->answer(std::string("Page text"));
    EXPECT_EQ(run("fetch_page", json{{"url", url}}), "Content of https://example.com/a:\n\nPage text");
    web->answer(std::string());
    EXPECT_EQ(run("fetch_page", json{{"url", url}}), "No readable text found at https://example.com/a.");

    const std::vector<std::pair<WebError, std::string>> failures{
        {WebError::rateLimited(),
         "Fetching https://example.com/a was temporarily rate-limited; try again shortly."},
        {WebError::badURL(), "Cannot fetch 'https://example.com/a': only http(s) URLs are supported."},
        {WebError::network("timed out"), "Failed to fetch https://example.com/a: timed out."},
        {WebError::httpStatus(404),
         "Failed to fetch https://example.com/a: the server answered with HTTP status 404."},
    };
    for (const auto& [error, text] : failures) {
        web->answer(error);
        EXPECT_EQ(run("fetch_page", json{{"url", url}}), text);
    }
}

TEST_F(ToolDispatchTest, EventResultsAndTheReferenceBump) {
    const std::int64_t id = addEvent({.criticalData = {{"zeta", "last"}, {"alpha", 3}, {"gone", nullptr}},
                                      .largeData = {{"summary", ""},
                                                    {"text", "Full body"},
                                                    {"description", "not shown"},
                                                    {"selected_text", "picked"},
                                                    {"copied_text", nullptr}}});
    EXPECT_EQ(run("search_events", json{{"query", "budget"}}),
              "Found 1 event(s):\n\n[2024-04-01] (Safari) Docs <read>\n  alpha: 3, zeta: last\n"
              "  Content: Full body\n  Selected Text: picked");
    EXPECT_DOUBLE_EQ(referenceScore(id), 2.0);

    addEvent({.appName = "Notes", .title = "Plan", .category = "", .text = "garden plan"});
    EXPECT_EQ(run("search_events", json{{"query", "garden"}}),
              "Found 1 event(s):\n\n[2024-04-01] (Notes) Plan");
    EXPECT_EQ(run("search_events", json{{"query", "nothing like it"}}), "No matching events found.");
}

TEST_F(ToolDispatchTest, EventFiltersAndLimits) {
    for (int i = 0; i < 25; ++i) {
        addEvent({.appName = i % 2 == 0 ? "Safari" : "Mail", .text = "weekly report"});
    }
    const std::vector<std::pair<json, std::string>> cases{
        {json{{"query", "weekly"}}, "Found 6 event(s):"},
        {json{{"query", "weekly"}, {"limit", 12}}, "Found 12 event(s):"},
        {json{{"query", "weekly"}, {"limit", "12"}}, "Found 12 event(s):"},
        {json{{"query", "weekly"}, {"limit", 12.7}}, "Found 12 event(s):"},
        {json{{"query", "weekly"}, {"limit", 50}}, "Found 20 event(s):"},
        {json{{"query", "weekly"}, {"limit", -1}}, "Found 6 event(s):"},
        {json{{"query", "weekly"}, {"limit", 0}}, "No matching events found."},
        {json{{"query", "weekly"}, {"limit", 50}, {"app_name", "Mail"}}, "Found 12 event(s):"},
        {json{{"query", "weekly"}, {"limit", 50}, {"app_name", "Mail"}, {"app_names", {"Safari"}}},
         "Found 13 event(s):"},
        {json{{"query", "weekly"}, {"category", "code"}}, "No matching events found."},
        {json{{"query", "weekly"}, {"category", "Read"}}, "Found 6 event(s):"},
        {json{{"query", "weekly"}, {"date", {{"2024-03"}}}}, "No matching events found."},
    };
    for (const auto& [arguments, head] : cases) {
        const std::string text = run("search_events", arguments);
        EXPECT_EQ(text.substr(0, text.find('\n')), head) << arguments.dump();
    }
}

TEST_F(ToolDispatchTest, EntityResults) {
    addEntity({.id = "e1", .name = "Ada Lovelace", .text = "ada mathematician"});
    addEntity({.id = "e2",
               .type = "organization",
               .name = "Acme",
               .description = "Makes anvils",
               .aliases = {"ACME Corp", "Acme Inc"},
               .text = "acme anvils"});
    EXPECT_EQ(run("search_entities", json{{"query", "ada"}}),
              "Found 1 entity/entities:\n\n[person] Ada Lovelace");
    EXPECT_EQ(run("search_entities", json{{"query", "acme"}, {"mode", "lexical"}}),
              "Found 1 entity/entities:\n\n[organization] Acme\n  Makes anvils\n  Also known as: ACME Corp, "
              "Acme Inc");
    for (const std::string type : {"", "planet"}) {
        EXPECT_EQ(run("search_entities", json{{"query", "acme"}, {"type", type}}),
                  "No matching entities found.");
    }
}

TEST_F(ToolDispatchTest, MeetingNoteResults) {
    addNote("M1", std::nullopt, std::string(1000, 's'),
            {{"decisions", {"d1", "d2", "d3", "d4", "d5", "d6"}},
             {"action_items", {{{"owner", "Ann"}, {"task", "ship a/b"}}}},
             {"deadlines", "Friday"},
             {"open_questions", json::array()}});
    const std::string text = run("search_meeting_notes", json{{"query", "query"}});
    EXPECT_EQ(text,
              "Found 1 meeting note(s):\n\n[2024-05-06] Untitled meeting (meeting_id: M1)\n  Summary: " +
                  std::string(899, 's') +
                  "\u2026\n  Decisions: d1; d2; d3; d4; +2 more\n"
                  "  Action items: {\"owner\":\"Ann\",\"task\":\"ship a\\/b\"}\n  Deadlines: Friday");

    addNote("M2", "", "short", json::object(), 0.2F);
    EXPECT_TRUE(
        run("search_meeting_notes", json{{"query", "query"}, {"limit", 1}})
            .starts_with("Found 1 meeting note(s):\n\n[2024-05-06] Untitled meeting (meeting_id: M1)"));
    const std::string both = run("search_meeting_notes", json{{"query", "query"}, {"limit", 40}});
    EXPECT_NE(both.find("\n\n[2024-05-06]  (meeting_id: M2)\n  Summary: short"), std::string::npos);
    EXPECT_EQ(run("search_meeting_notes", json{{"query", "query"}, {"limit", 0}}),
              "No matching meeting notes found.");
}

TEST_F(ToolDispatchTest, ProfileUpdates) {
    EXPECT_EQ(run("update_user_profile", json::object()),
              "update_user_profile requires a 'profile' argument containing the full new profile text.");
    EXPECT_EQ(run("update_user_profile", json{{"profile", "  Ada, engineer\n"}}), "Profile updated.");
    EXPECT_EQ(repository->userProfile(), "  Ada, engineer\n");
    EXPECT_EQ(run("update_user_profile", json{{"profile", ""}}), "Profile updated.");
    EXPECT_EQ(repository->userProfile(), "");
}

TEST_F(ToolDispatchTest, ClippedText) {
    EXPECT_EQ(AgentRunner::clippedText("  abc  ", 3), "abc");
    EXPECT_EQ(AgentRunner::clippedText("abcd", 3), "ab\u2026");
    EXPECT_EQ(AgentRunner::clippedText("a bcd", 3), "a\u2026");
    EXPECT_EQ(AgentRunner::clippedText("abcd", 0), "\u2026");
    EXPECT_EQ(AgentRunner::clippedText("", 5), "");
}

} // namespace
} // namespace kelvor::testing
