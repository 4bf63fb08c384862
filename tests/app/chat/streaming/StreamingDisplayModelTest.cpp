#include "chat/streaming/StreamingDisplayModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelvor::app {
namespace {

using namespace std::chrono_literals;
using Phase = StreamingActivityPhase;

struct Activity {
    std::vector<std::string> steps; // tool names
    std::optional<Phase> indicator;
};

// A display on a manual clock that records what it emits.
class StreamingDisplayModelTest : public ::testing::Test {
protected:
    StreamingDisplayModelTest() {
        display.onActivityChanged = [this](const std::vector<StreamingToolStep>& steps,
                                           const std::optional<Phase>& indicator) {
            Activity activity{{}, indicator};
            for (const StreamingToolStep& step : steps) {
                activity.steps.push_back(step.toolName);
            }
            activities.push_back(std::move(activity));
        };
        display.onDraftChanged = [this](const std::vector<AssistantSegment>& segments,
                                        const std::string& tail) {
            drafts.emplace_back(segments.size(), tail);
        };
        // A turn starts as the session model starts it.
        display.reset();
        display.updateDisplayedPhase(true);
    }

    // Moves the clock and lets a due timer run, as the event loop would.
    void advance(Clock::Duration by) {
        clock->advance(by);
        display.runDuePhaseTimer();
    }

    [[nodiscard]] const Activity& last() const { return activities.back(); }

    static Phase card(const std::string& name, std::optional<std::string> query = std::nullopt) {
        return Phase::runningTool(name, name == "web_search" ? "Searching the web" : "Working",
                                  std::move(query));
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    StreamingDisplayModel display{clock};
    std::vector<Activity> activities;
    std::vector<std::pair<std::size_t, std::string>> drafts;
};

TEST_F(StreamingDisplayModelTest, ATurnStartsThinkingAndAToolCardReplacesItAtOnce) {
    ASSERT_EQ(activities.size(), 2U);
    EXPECT_EQ(activities[0].indicator, std::nullopt);
    EXPECT_EQ(activities[1].indicator, Phase::thinking());
    display.toolStarted("web_search", {{"query", "kelvor"}});
    EXPECT_EQ(last().indicator, card("web_search", "kelvor"));
    EXPECT_TRUE(last().steps.empty());
}

TEST_F(StreamingDisplayModelTest, AToolFinishingAfterAFifthOfASecondKeepsItsCardForTheFullTime) {
    display.toolStarted("web_search", {{"query", "kelvor"}});
    advance(200ms);
    display.toolFinished("web_search", "Found 3 web result(s):");
    EXPECT_EQ(display.displayedPhase(), card("web_search", "kelvor"));
    EXPECT_EQ(display.shownToolCount(), 0U);
    EXPECT_EQ(display.phaseTimerDeadline(), clock->now() + 1300ms);
    advance(1299ms);
    EXPECT_EQ(display.displayedPhase(), card("web_search", "kelvor"));
    advance(1ms);
    EXPECT_EQ(last().indicator, Phase::thinking());
    EXPECT_EQ(last().steps, std::vector<std::string>{"web_search"});
    ASSERT_EQ(display.completedToolSteps().size(), 1U);
    EXPECT_EQ(display.completedToolSteps()[0].label, "Searched the web");
    EXPECT_EQ(display.completedToolSteps()[0].detail, "3 results");
}

TEST_F(StreamingDisplayModelTest, ALongToolKeepsItsCardUntilItFinishesThenThinkingShowsAtOnce) {
    display.toolStarted("fetch_page", {{"url", "https://example.org"}});
    advance(1500ms); // the card's minimum is over, but its tool still runs
    advance(3500ms);
    EXPECT_EQ(display.displayedPhase()->toolName, "fetch_page");
    EXPECT_FALSE(display.hasPendingPhaseTimer());
    display.toolFinished("fetch_page", "Page text");
    EXPECT_EQ(display.displayedPhase(), Phase::thinking());
    EXPECT_EQ(last().steps, std::vector<std::string>{"fetch_page"});
}

TEST_F(StreamingDisplayModelTest, TwoQuickToolsShowOneCardAfterTheOther) {
    display.toolStarted("web_search", {{"query", "a"}});
    advance(50ms);
    display.toolFinished("web_search", "Found 1 web result(s):");
    display.toolStarted("search_events", {{"query", "b"}});
    advance(50ms);
    display.toolFinished("search_events", "No matching events found.");
    EXPECT_EQ(display.displayedPhase()->toolName, "web_search");
    advance(1400ms);
    EXPECT_EQ(display.displayedPhase()->toolName, "search_events");
    EXPECT_EQ(last().steps, std::vector<std::string>{"web_search"});
    advance(1499ms);
    EXPECT_EQ(display.displayedPhase()->toolName, "search_events");
    advance(1ms);
    EXPECT_EQ(last().indicator, Phase::thinking());
    EXPECT_EQ(last().steps, (std::vector<std::string>{"web_search", "search_events"}));
}

TEST_F(StreamingDisplayModelTest, AnswerTextDropsWaitingCardsAndShowsEveryStep) {
    display.toolStarted("web_search", {{"query", "a"}});
    display.toolFinished("web_search", "");
    display.toolStarted("search_events", {});
    display.toolFinished("search_events", "");
    display.toolStarted("fetch_page", {});
    display.toolFinished("fetch_page", "");
    ASSERT_TRUE(display.hasPendingPhaseTimer());
    display.appendAnswerText("Here");
    EXPECT_FALSE(display.hasPendingPhaseTimer());
    EXPECT_EQ(last().indicator, std::nullopt);
    EXPECT_EQ(last().steps.size(), 3U);
    advance(5s);
    EXPECT_EQ(display.displayedPhase(), std::nullopt);

    // A tool after the answer brings the indicator back; the text stays.
    display.toolStarted("web_search", {});
    EXPECT_EQ(display.displayedPhase()->toolName, "web_search");
    display.appendAnswerText(" again");
    EXPECT_EQ(display.tail(), "Here again");
}

TEST_F(StreamingDisplayModelTest, TheQueryIsTheSearchTextOrElseTheAddress) {
    struct Case {
        nlohmann::json arguments;
        std::optional<std::string> query;
    };
    const Case cases[] = {
        {{{"query", ""}, {"url", "https://example.org"}}, "https://example.org"},
        {{{"query", "lunch"}, {"url", "https://example.org"}}, "lunch"},
        {{{"query", 42}}, std::nullopt},
        {nlohmann::json::object(), std::nullopt},
        {nlohmann::json::array(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        display.reset();
        display.toolStarted("web_search", c.arguments);
        ASSERT_TRUE(display.displayedPhase().has_value());
        EXPECT_EQ(display.displayedPhase()->query, c.query);
    }
}

TEST_F(StreamingDisplayModelTest, TailOnlyChangesEmitTheDraftButNotTheActivityAgain) {
    display.appendAnswerText("Hello");
    const std::size_t emitted = activities.size();
    display.appendAnswerText(" there");
    EXPECT_EQ(activities.size(), emitted);
    ASSERT_EQ(drafts.size(), 2U);
    EXPECT_EQ(drafts[1], (std::pair<std::size_t, std::string>{0, "Hello there"}));

    display.appendAnswerText("\n\nNext");
    EXPECT_EQ(drafts.back(), (std::pair<std::size_t, std::string>{1, "Next"}));
    EXPECT_EQ(display.segments().front().text, "Hello there");

    // An open fence holds everything back, past the tail limit.
    display.appendAnswerText("\n\n```\n" + std::string(600, 'c') + "\n\nmore");
    EXPECT_EQ(display.segments().size(), 2U);
    EXPECT_GT(display.tail().size(), 600U);
}

TEST_F(StreamingDisplayModelTest, QueuedWaitsForThinkingsTimeAndIsSkippedWhenTheTurnStartsFirst) {
    display.turnQueued();
    EXPECT_EQ(display.displayedPhase(), Phase::thinking());
    advance(1500ms);
    EXPECT_EQ(display.displayedPhase(), Phase::queued());
    display.turnStarted();
    advance(1499ms);
    EXPECT_EQ(display.displayedPhase(), Phase::queued());
    advance(1ms);
    EXPECT_EQ(display.displayedPhase(), Phase::thinking());

    display.reset();
    display.updateDisplayedPhase(true);
    const std::size_t before = activities.size();
    display.turnQueued();
    display.turnStarted();
    advance(3s);
    for (std::size_t i = before; i < activities.size(); ++i) {
        EXPECT_NE(activities[i].indicator, Phase::queued());
    }
    EXPECT_EQ(display.displayedPhase(), Phase::thinking());
}

TEST_F(StreamingDisplayModelTest, ResetClearsTheTurnAndEmitsAnEmptyActivity) {
    display.toolStarted("web_search", {});
    display.toolFinished("web_search", "");
    display.appendAnswerText("text");
    display.reset();
    EXPECT_TRUE(display.segments().empty());
    EXPECT_TRUE(display.tail().empty());
    EXPECT_TRUE(display.completedToolSteps().empty());
    EXPECT_FALSE(display.hasPendingPhaseTimer());
    EXPECT_EQ(last().indicator, std::nullopt);
    EXPECT_TRUE(last().steps.empty());
}

} // namespace
} // namespace kelvor::app
