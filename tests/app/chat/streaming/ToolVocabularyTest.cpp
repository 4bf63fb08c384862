#include "chat/streaming/ToolVocabulary.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

TEST(ToolVocabulary, NamesTheSevenToolsAndFallsBackForOthers) {
    struct Case {
        const char* name;
        const char* active;
        const char* past;
        const char* symbol;
    };
    const Case cases[] = {
        {"search_events", "Searching your activity", "Searched your activity", "clock.arrow.circlepath"},
        {"search_entities", "Searching people and places", "Searched people and places", "person.2.fill"},
        {"search_meeting_notes", "Searching meeting notes", "Searched meeting notes", "note.text"},
        {"search_attached_documents", "Searching attached files", "Searched attached files", "paperclip"},
        {"web_search", "Searching the web", "Searched the web", "globe"},
        {"fetch_page", "Reading a web page", "Read a web page", "doc.text.magnifyingglass"},
        {"update_user_profile", "Updating memory", "Updated memory", "brain"},
        {"", "Working", "Done", "sparkle.magnifyingglass"},
        {"Web_search", "Working", "Done", "sparkle.magnifyingglass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolActiveLabel(c.name), c.active);
        EXPECT_EQ(toolPastLabel(c.name), c.past);
        EXPECT_EQ(toolSymbolName(c.name), c.symbol);
    }
}

TEST(ToolVocabulary, SummarisesTheFirstLineOfAResult) {
    struct Case {
        const char* result;
        std::optional<std::string> summary;
    };
    const Case cases[] = {
        {"Found 1 event(s):\n- lunch", "1 result"},
        {"FOUND 12 WEB RESULT(S):", "12 results"},
        {"Found 007 events", "7 results"},
        {"Found 0 events", "0 results"},
        {"Found 12,500 events", "12 results"},
        {"Found several events", std::nullopt},
        {"Found: 3", std::nullopt},
        {"Found 99999999999999999999 events", std::nullopt}, // overflow
        {"Found \u0663 events", std::nullopt},               // a numeral, but not ASCII
        {"No matching entities found.", "No results"},
        {"No results found.", "No results"},
        {"Nothing matched", std::nullopt},
        {"None", std::nullopt},
        {"Page text\nFound 3 events", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(toolResultSummary(c.result), c.summary);
    }
}

} // namespace
} // namespace kelvor::app
