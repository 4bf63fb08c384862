#include "inference/MLTasks.h"
#include "inference/MLTasksLogCapture.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using nlohmann::json;

// ---- extractJSON ----

struct ExtractCase {
    const char* name;
    std::string reply;
    std::string expected;
    friend void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }
};

class MLTasksExtractJSONTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(MLTasksExtractJSONTest, Extracts) {
    EXPECT_EQ(MLTasks::extractJSON(GetParam().reply), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MLTasksExtractJSONTest,
    ::testing::Values(
        ExtractCase{"bareObject", "  {\"a\": 1}\n", "{\"a\": 1}"},
        ExtractCase{"proseAround", "Sure! {\"a\": {\"b\": 2}} Hope it helps.", "{\"a\": {\"b\": 2}}"},
        ExtractCase{"fencedWithProse", "Here you go:\n```json\n{\"a\": 1}\n```\nAnything else?",
                    "{\"a\": 1}"},
        ExtractCase{"indentedFence", "  ```\n  [1, 2]\n  ```", "[1, 2]"},
        ExtractCase{"openFenceOnly", "```json\n{\"a\":\n 1}", "{\"a\":\n 1}"},
        ExtractCase{"emptyFence", "```\n```", "```\n```"},
        ExtractCase{"bracketedWordSkipped", "[Note] result: {\"a\": 1}", "{\"a\": 1}"},
        ExtractCase{"bracketAtEnd", "list [", "["},
        ExtractCase{"arrayWithSpace", "[ {\"a\": 1} ] trailing", "[ {\"a\": 1} ]"},
        ExtractCase{"braceInString", "{\"a\": \"}\", \"b\": 1} x", "{\"a\": \"}\", \"b\": 1}"},
        ExtractCase{"bracketInsideObject", "{\"a\": ]} rest", "{\"a\": ]}"},
        ExtractCase{"escapedQuoteInString", "{\"a\": \"x\\\"}\"} tail", "{\"a\": \"x\\\"}\"}"},
        ExtractCase{"neverClosed", "x {\"a\": [1, 2", "{\"a\": [1, 2"},
        ExtractCase{"noBraces", "  just words \\_ here \n", "just words \\_ here"},
        ExtractCase{"escapedUnderscore", "{\"new\\_content\": \"a\\_b\"}", "{\"new_content\": \"a_b\"}"},
        ExtractCase{"escapedBackslashBeforeUnderscore", "{\"path\": \"C:\\\\_data\"}",
                    "{\"path\": \"C:\\\\_data\"}"},
        ExtractCase{"escapedBackslashThenEscapedUnderscore", "{\"p\": \"a\\\\\\_b\\n\"}",
                    "{\"p\": \"a\\\\_b\\n\"}"},
        ExtractCase{"nonAsciiLetterAfterBracket", "[\u00e9t\u00e9] {\"a\": 1}", "{\"a\": 1}"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- parseJSON ----

TEST(MLTasksParseJSONTest, AcceptsFragmentsAndKeepsNull) {
    EXPECT_EQ(MLTasks::parseJSON("42"), json(42));
    EXPECT_EQ(MLTasks::parseJSON("\"x\""), json("x"));
    const auto object = MLTasks::parseJSON("{\"a\": null}");
    ASSERT_TRUE(object.contains("a"));
    EXPECT_TRUE(object["a"].is_null());
}

TEST(MLTasksParseJSONTest, RejectsTrailingCommasProseAndEmptyText) {
    EXPECT_ANY_THROW(MLTasks::parseJSON("{\"a\": 1,}"));
    EXPECT_ANY_THROW(MLTasks::parseJSON("[1, 2,]"));
    EXPECT_ANY_THROW(MLTasks::parseJSON("hello"));
    EXPECT_ANY_THROW(MLTasks::parseJSON(""));
}

TEST(MLTasksParseJSONTest, RejectsInvalidUtf8WithEncodingError) {
    try {
        MLTasks::parseJSON("\"\xff\"");
        FAIL() << "expected an error";
    } catch (const MLTasksEncodingError& error) {
        EXPECT_STREQ(error.what(), "could not encode JSON text as UTF-8");
        EXPECT_EQ(MLTasksEncodingError::domain(), "MLTasks");
        EXPECT_EQ(MLTasksEncodingError::code(), 1);
    }
}

// ---- cleanTitle ----

struct TitleCase {
    const char* name;
    std::string reply;
    std::optional<std::string> expected;
    friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class MLTasksCleanTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(MLTasksCleanTitleTest, Cleans) {
    EXPECT_EQ(MLTasks::cleanTitle(GetParam().reply), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MLTasksCleanTitleTest,
    ::testing::Values(TitleCase{"plain", "Bread baking basics", "Bread baking basics"},
                      TitleCase{"thinkLabelQuotesStop",
                                "<think>\nplan it\n</think>\n\n\n   TiTlE :  \"Bread baking basics.\"",
                                "Bread baking basics"},
                      TitleCase{"onlyThink", "<think>hmm</think>", std::nullopt},
                      TitleCase{"onlyPunctuation", " ... !? \u2014 ", std::nullopt},
                      TitleCase{"empty", "", std::nullopt},
                      TitleCase{"strayTags", "</think>Trip <think>plans", "Trip plans"},
                      TitleCase{"secondThinkBlockOnlyTagsRemoved", "<think>a</think>X<think>b</think>", "Xb"},
                      TitleCase{"firstLineOnly", "\r\n\t First line \u2028Second", "First line"},
                      TitleCase{"controlsInside", "Trip\tplans\x1b[0m\u0090now\x7f", "Trip plans [0m now"},
                      TitleCase{"curlyQuotes", "\u201CBudget review\u201D", "Budget review"},
                      TitleCase{"nestedQuotesPeeledPerKind", "\"'Launch'\"", "Launch"},
                      TitleCase{"sameKindPeeledOnce", "\"\"Launch\"\"", "\"Launch\""},
                      TitleCase{"loneQuoteKept", "\"", "\""},
                      TitleCase{"labelWithoutColonKept", "Title of the talk", "Title of the talk"},
                      TitleCase{"dashesTrimmed", "- Plan \u2014", "Plan"},
                      TitleCase{"sixtyCharacters", std::string(47, 'a') + "  " + std::string(11, 'b'),
                                std::string(47, 'a') + "\u2026"},
                      TitleCase{"exactly48", std::string(48, 'x'), std::string(48, 'x')},
                      TitleCase{"longAccented",
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 60; ++i) {
                                        s += "\u00e9";
                                    }
                                    return s;
                                }(),
                                [] {
                                    std::string s;
                                    for (int i = 0; i < 48; ++i) {
                                        s += "\u00e9";
                                    }
                                    return s + "\u2026";
                                }()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- shared builders ----

TEST(MLTasksBuildersTest, PreambleOfBlankProfileSaysNothingIsRecorded) {
    EXPECT_EQ(MLTasks::userProfilePreamble(" \n \n", "Purpose."),
              "## What you know about the user\n\nBelow is a durable profile of the user: persistent facts "
              "that are "
              "always available to you here. Purpose.\n\nNothing is recorded about the user yet.\n\n");
    EXPECT_EQ(MLTasks::userProfilePreamble("\n Likes tea. \n", "P."),
              "## What you know about the user\n\nBelow is a durable profile of the user: persistent facts "
              "that are "
              "always available to you here. P.\n\nLikes tea.\n\n");
}

TEST(MLTasksBuildersTest, EventLinesCutTimeAndOmitEmptyDetailsAndContent) {
    EventInput event{"Safari", "2025-03-01T14:05:09+01:00", "Docs", json::object(), json::object()};
    EXPECT_EQ(MLTasks::eventLines(event), "App: Safari\nTime: 2025-03-01T14:05\nTitle: Docs\n");
    event.occurredAt = "today";
    EXPECT_EQ(MLTasks::eventLines(event), "App: Safari\nTime: today\nTitle: Docs\n");
}

TEST(MLTasksBuildersTest, DetailsSkipNullsAndRenderValues) {
    const json details = {{"a", "text"}, {"b", 2},       {"c", 1.5},
                          {"d", true},   {"e", nullptr}, {"f", json::array({1})}};
    EXPECT_EQ(MLTasks::eventDetailsText(details), "a: text | b: 2 | c: 1.5 | d: true | f: [1]");
    EXPECT_EQ(MLTasks::eventDetailsText(json::object()), "");
}

TEST(MLTasksBuildersTest, ContentTakesFirstNonEmptyStringKeyInOrder) {
    EXPECT_EQ(MLTasks::eventContentText(
                  {{"summary", ""}, {"text", 5}, {"content", " body "}, {"description", "d"}}),
              " body ");
    EXPECT_EQ(MLTasks::eventContentText({{"description", "d"}, {"text", "t"}}), "t");
    EXPECT_EQ(MLTasks::eventContentText({{"other", "x"}}), "");
}

// ---- triage replies ----

struct TriageCase {
    const char* name;
    std::string reply;
    ProcessEventResult expected;
    friend void PrintTo(const TriageCase& c, std::ostream* os) { *os << c.name; }
};

class MLTasksTriageReplyTest : public ::testing::TestWithParam<TriageCase> {};

TEST_P(MLTasksTriageReplyTest, Reads) {
    EXPECT_EQ(MLTasks::parseProcessEventReply(GetParam().reply), GetParam().expected);
}

using Action = ProcessEventResult::Action;

INSTANTIATE_TEST_SUITE_P(
    Cases, MLTasksTriageReplyTest,
    ::testing::Values(
        TriageCase{"update",
                   "{\"action\": \"update\", \"new_content\": \" Met Ingrid.\"}",
                   {Action::update, " Met Ingrid."}},
        TriageCase{
            "capitalisedAction", "{\"action\": \"Update\", \"new_content\": \"x\"}", {Action::skip, "x"}},
        TriageCase{
            "updateNullContent", "{\"action\": \"update\", \"new_content\": null}", {Action::update, {}}},
        TriageCase{
            "skipWithContent", "{\"action\": \"skip\", \"new_content\": \"kept\"}", {Action::skip, "kept"}},
        TriageCase{"emptyContent", "{\"action\": \"update\", \"new_content\": \"\"}", {Action::update, {}}},
        TriageCase{"wrongTypes", "{\"action\": 1, \"new_content\": [\"x\"]}", {Action::skip, {}}},
        TriageCase{"missingKeys", "{}", {Action::skip, {}}},
        TriageCase{"bareNumber", "7", {Action::skip, {}}},
        TriageCase{"prose", "I think this should be skipped.", {Action::skip, {}}},
        TriageCase{"empty", "", {Action::skip, {}}},
        TriageCase{"trailingComma", "{\"action\": \"update\",}", {Action::skip, {}}},
        TriageCase{"fencedAfterSentence",
                   "Here:\n```json\n{\"action\": \"update\", \"new_content\": \"A\"}\n```",
                   {Action::update, "A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MLTasksTriageReplyTest, OnlyParseFailuresAreLogged) {
    testing::MLTasksLogCapture log;
    MLTasks::parseProcessEventReply("7");
    MLTasks::parseProcessEventReply("");
    MLTasks::parseProcessEventReply("[]");
    EXPECT_TRUE(log.taskErrors().empty());
    MLTasks::parseProcessEventReply("Skip it.");
    EXPECT_EQ(log.taskErrors(), std::vector<std::string>{"ml task failed: process_event_for_batch parse"});
}

TEST(MLTasksTriageActionTest, RawValues) {
    EXPECT_EQ(ProcessEventResult::actionFromRaw("skip"), Action::skip);
    EXPECT_EQ(ProcessEventResult::actionFromRaw("update"), Action::update);
    EXPECT_EQ(ProcessEventResult::actionFromRaw("Skip"), std::nullopt);
    EXPECT_EQ(ProcessEventResult::rawValue(Action::update), "update");
}

// ---- entity replies ----

TEST(MLTasksEntityReplyTest, KeepsOnlyWellFormedEntitiesInOrder) {
    const std::string reply = R"(Entities:
```json
{"entities": [
  {"type": "person", "name": "Ingrid", "description": "Colleague.", "aliases": ["Ing", " ", 3, " Ingi "]},
  {"type": "Person", "name": "Dropped"},
  {"type": "company", "name": "Dropped"},
  {"type": "organization", "name": ""},
  {"type": "organization"},
  {"type": "organization", "name": 7},
  "not an object",
  {"type": "location", "name": "  ", "aliases": "Oslo"},
  {"type": "interest", "name": "Chess", "description": 5, "aliases": null},
  {"type": "person", "name": "Ingrid", "description": "Again."}
]}
```)";
    const auto result = MLTasks::parseEntityExtractionReply(reply);
    const std::vector<ExtractedEntity> expected = {
        {"person", "Ingrid", "Colleague.", {"Ing", " Ingi "}},
        {"location", "  ", "", {}},
        {"interest", "Chess", "", {}},
        {"person", "Ingrid", "Again.", {}},
    };
    EXPECT_EQ(result.entities, expected);
}

TEST(MLTasksEntityReplyTest, PromptExampleYieldsOnePlaceholderPerson) {
    const auto result = MLTasks::parseEntityExtractionReply(
        R"({"entities": [{"type": "person", "name": "...", "description": "...", "aliases": ["..."]}]})");
    const std::vector<ExtractedEntity> expected = {{"person", "...", "...", {"..."}}};
    EXPECT_EQ(result.entities, expected);
}

TEST(MLTasksEntityReplyTest, UnreadableShapesGiveNoEntities) {
    for (const std::string reply : {"", "no json here", "[1, 2]", "{\"items\": []}", "{\"entities\": {}}",
                                    "{\"entities\": [], }", "\"entities\""}) {
        EXPECT_TRUE(MLTasks::parseEntityExtractionReply(reply).entities.empty()) << reply;
    }
}

TEST(MLTasksEntityReplyTest, ProseIsLoggedAsParseFailure) {
    testing::MLTasksLogCapture log;
    EXPECT_TRUE(MLTasks::parseEntityExtractionReply("Nothing worth extracting here.").entities.empty());
    MLTasks::parseEntityExtractionReply("{\"items\": []}");
    EXPECT_EQ(log.taskErrors(),
              std::vector<std::string>{"ml task failed: extract_entities_from_event parse"});
}

TEST(MLTasksEntityReplyTest, EscapedUnderscoreKeysAreRepaired) {
    const auto result = MLTasks::parseEntityExtractionReply(
        R"({"entities": [{"type": "occupation", "name": "data\_engineer"}]})");
    ASSERT_EQ(result.entities.size(), 1U);
    EXPECT_EQ(result.entities[0].name, "data_engineer");
}

// ---- meeting note replies ----

TEST(MLTasksMeetingNoteTest, ReadsFieldsLeniently) {
    const auto state = MLTasks::parseMeetingNote(R"(```json
{"title": "  \"Q3 Roadmap Planning.\" ", "decisions": "Ship Friday",
 "action_items": [{"owner": "Ingrid", "task": "Draft plan"}, {"owner": "Alex", "task": "Review"}],
 "people": "Ingrid, Alex", "deadlines": true, "open_questions": 0, "follow_ups": {"a": 1},
 "organizations": null, "projects": 3}
```)",
                                                 "extract_meeting_structure");
    EXPECT_EQ(state.title, "Q3 Roadmap Planning");
    EXPECT_EQ(state.decisions, std::vector<json>{json("Ship Friday")});
    EXPECT_EQ(state.actionItems, (std::vector<json>{{{"owner", "Ingrid"}, {"task", "Draft plan"}},
                                                    {{"owner", "Alex"}, {"task", "Review"}}}));
    EXPECT_EQ(state.people, std::vector<json>{json("Ingrid, Alex")});
    EXPECT_EQ(state.deadlines, std::vector<json>{json(true)});
    EXPECT_TRUE(state.openQuestions.empty());
    EXPECT_EQ(state.followUps, std::vector<json>{json({{"a", 1}})});
    EXPECT_TRUE(state.organizations.empty());
    EXPECT_EQ(state.projects, std::vector<json>{json(3)});
}

TEST(MLTasksMeetingNoteTest, NoteArrayTable) {
    EXPECT_TRUE(MLTasks::noteArray(std::nullopt).empty());
    for (const json& falsy : {json(nullptr), json(""), json(false), json(0), json(0.0)}) {
        EXPECT_TRUE(MLTasks::noteArray(falsy).empty()) << falsy.dump();
    }
    for (const json& truthy : {json(true), json(3), json(-1), json(0.5), json(" "), json::object()}) {
        EXPECT_EQ(MLTasks::noteArray(truthy), std::vector<json>{truthy}) << truthy.dump();
    }
    EXPECT_EQ(MLTasks::noteArray(json::array({1, "a"})), (std::vector<json>{1, "a"}));
}

TEST(MLTasksMeetingNoteTest, NoteStringTable) {
    EXPECT_EQ(MLTasks::noteString(std::nullopt), "");
    EXPECT_EQ(MLTasks::noteString(json(nullptr)), "");
    EXPECT_EQ(MLTasks::noteString(json("  x \n")), "x");
    EXPECT_EQ(MLTasks::noteString(json(12)), "12");
}

TEST(MLTasksMeetingNoteTest, LongTitleIsCutAndNonObjectGivesEmptyState) {
    const auto state = MLTasks::parseMeetingNote("{\"title\": \"" + std::string(60, 't') + "\"}", "x");
    EXPECT_EQ(state.title, std::string(48, 't') + "\u2026");
    EXPECT_EQ(MLTasks::parseMeetingNote("[1, 2]", "x"), MeetingNoteState::empty());
    EXPECT_EQ(MLTasks::parseMeetingNote("{\"title\": \"<think>x</think>\"}", "x").title, "");
}

TEST(MLTasksMeetingNoteTest, TemplateWithTrailingCommaFailsWithTheWholeReply) {
    const std::string withComma =
        "Sure:\n{\"title\": \"Sync\", \"decisions\": [], \"action_items\": [], \"people\": [], }\nDone.";
    try {
        MLTasks::parseMeetingNote(withComma, "extract_meeting_structure");
        FAIL() << "expected MLTasksError";
    } catch (const MLTasksError& error) {
        EXPECT_EQ(error.which(), MLTasksError::Case::invalidMeetingNoteJSON);
        EXPECT_STREQ(error.what(), "final meeting note model response was not valid JSON");
        EXPECT_EQ(error.raw(), withComma);
        EXPECT_FALSE(error.underlying().empty());
    }
    const auto fixed = MLTasks::parseMeetingNote(
        "{\"title\": \"Sync\", \"decisions\": [], \"action_items\": [], \"people\": []}",
        "extract_meeting_structure");
    EXPECT_EQ(fixed.title, "Sync");
}

TEST(MLTasksMeetingNoteTest, EmptyReplyFailsWithEmptyRaw) {
    testing::MLTasksLogCapture log;
    try {
        MLTasks::parseMeetingNote("", "extract_meeting_structure");
        FAIL() << "expected MLTasksError";
    } catch (const MLTasksError& error) {
        EXPECT_EQ(error.raw(), "");
    }
    EXPECT_EQ(log.taskErrors(), std::vector<std::string>{"ml task failed: extract_meeting_structure parse"});
}

TEST(MLTasksMeetingNoteTest, JsonDictionaryHasTheEightListsAndNoTitle) {
    MeetingNoteState state;
    state.title = "Sync";
    state.people = {"Ingrid"};
    const auto dict = state.jsonDictionary();
    EXPECT_EQ(dict.size(), 8U);
    EXPECT_FALSE(dict.contains("title"));
    for (const char* key : {"decisions", "action_items", "deadlines", "open_questions", "follow_ups",
                            "people", "organizations", "projects"}) {
        ASSERT_TRUE(dict.contains(key)) << key;
        EXPECT_TRUE(dict[key].is_array());
    }
    EXPECT_EQ(dict["people"], json::array({"Ingrid"}));
    EXPECT_EQ(MeetingNoteState::empty().jsonDictionary().size(), 8U);
}

} // namespace
} // namespace kelvor
