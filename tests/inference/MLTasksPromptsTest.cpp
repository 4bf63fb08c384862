#include "inference/MLTasks.h"
#include "inference/MLTasksGoldenPrompts.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

EventInput mailEvent() {
    return EventInput{"Mail", "2025-03-01T14:05:09Z", "Re: launch plan",
                      nlohmann::json{{"from", "ingrid@example.com"}, {"unread", 3}, {"flag", nullptr}},
                      nlohmann::json{{"text", "Let's meet Friday."}}};
}

const std::vector<MeetingSegmentInput> kSegments = {
    {"me", 0, 1500, "Shall we ship Friday?"},
    {"them", 1500, 3000, "Yes, Friday works."},
};

TEST(MLTasksPromptsTest, TriagePromptIsExact) {
    EXPECT_EQ(MLTasks::processEventPrompt(mailEvent(), "", "Saturday: nothing planned."), golden::kTriage);
}

TEST(MLTasksPromptsTest, TriagePromptKeepsBlankRunningSummaryAndEmptyUpcomingDay) {
    const auto prompt = MLTasks::processEventPrompt(mailEvent(), "   ", "");
    EXPECT_NE(prompt.find("UPCOMING DAY:\n\n\nRUNNING SUMMARY SO FAR:\n   \n\nNEW EVENT:\n"),
              std::string::npos);
}

TEST(MLTasksPromptsTest, EntityExtractionPromptIsExact) {
    EXPECT_EQ(MLTasks::entityExtractionPrompt(mailEvent(), "  Alex is a student.\n"), golden::kExtract);
}

TEST(MLTasksPromptsTest, MergePromptIsExact) {
    EXPECT_EQ(
        MLTasks::mergeEntityDescriptionPrompt("person", "ingrid", "Colleague.", "Planning the launch.", ""),
        golden::kMerge);
}

TEST(MLTasksPromptsTest, RollingPromptIsExact) {
    EXPECT_EQ(MLTasks::rollingSummaryPrompt("", MLTasks::renderTranscriptLines(kSegments), "P"),
              golden::kRolling);
}

TEST(MLTasksPromptsTest, FinalPromptIsExact) {
    EXPECT_EQ(MLTasks::finalizeMeetingSummaryPrompt("- Ship Friday.",
                                                    "\n" + MLTasks::renderTranscriptLines(kSegments),
                                                    std::string("  ship Friday\n"), "P"),
              golden::kFinal);
}

TEST(MLTasksPromptsTest, FinalPromptLeavesOutBlankNotesAndEmptyTranscript) {
    EXPECT_EQ(MLTasks::finalizeMeetingSummaryPrompt("", " \n", std::string(" \n\t"), "P"),
              golden::kFinalBare);
    EXPECT_EQ(MLTasks::finalizeMeetingSummaryPrompt("", "", std::nullopt, "P"), golden::kFinalBare);
}

TEST(MLTasksPromptsTest, MeetingStructurePromptIsExact) {
    EXPECT_EQ(MLTasks::meetingStructurePrompt("  We planned.  ", std::nullopt, ""), golden::kStructure);
    EXPECT_EQ(MLTasks::meetingStructurePrompt("\n", std::string("ship Friday\n"), "P"),
              golden::kStructureNotes);
}

TEST(MLTasksPromptsTest, ChatTitlePromptIsExact) {
    EXPECT_EQ(MLTasks::chatTitlePrompt("How do I bake bread?", "\n\nMix flour and water.\n"), golden::kTitle);
}

TEST(MLTasksPromptsTest, ChatTitlePromptCutsLongTextsTo400Characters) {
    const std::string user(1000, 'u');
    const auto prompt = MLTasks::chatTitlePrompt(user, "ok");
    EXPECT_NE(prompt.find("User: " + std::string(400, 'u') + "\nAssistant: ok\n\nTitle:"), std::string::npos);
    // Counted in characters, not bytes.
    std::string accented;
    for (int i = 0; i < 500; ++i) {
        accented += "\u00e9";
    }
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        expected += "\u00e9";
    }
    EXPECT_NE(MLTasks::chatTitlePrompt("q", accented).find("Assistant: " + expected + "\n\nTitle:"),
              std::string::npos);
}

TEST(MLTasksPromptsTest, MorningBriefPromptIsExact) {
    EXPECT_EQ(MLTasks::morningBriefPrompt("2025-03-02", "", ""), golden::kBrief);
}

TEST(MLTasksPromptsTest, WeeklySummaryPromptIsExact) {
    const std::vector<DailySummaryInput> days = {{"Mon", "Gym."}, {"Tue", "Exam."}};
    EXPECT_EQ(MLTasks::weeklySummaryPrompt("2025-03-03", "2025-03-09", days), golden::kWeekly);
    EXPECT_EQ(MLTasks::weeklyDailyText({}), "");
}

TEST(MLTasksPromptsTest, UserProfilePromptIsExact) {
    EXPECT_EQ(MLTasks::userProfilePrompt("", "Busy week."), golden::kProfile);
}

TEST(MLTasksPromptsTest, TranscriptLinesLabelLanes) {
    const std::vector<MeetingSegmentInput> segments = {
        {"me", 0, 1, "a"}, {"them", 1, 2, "b"}, {"microphone", 2, 3, "c"}, {"Me", 3, 4, "d"}};
    EXPECT_EQ(MLTasks::renderTranscriptLines(segments), "[the user] a\n[others] b\n[microphone] c\n[Me] d");
    EXPECT_EQ(MLTasks::renderTranscriptLines({}), "");
}

} // namespace
} // namespace kelvor
