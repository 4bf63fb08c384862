#include "agent/ChatService.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using namespace std::chrono;

ChatCalendar utcCalendar() {
    return [](WallClock::TimePoint time) { return year_month_day{floor<days>(time)}; };
}

TEST(ChatSystemPromptTest, DateIsZeroFilled) {
    EXPECT_EQ(ChatService::todayString(sys_days{year{2027} / 1 / 5} + hours{13}, utcCalendar()),
              "2027-01-05");
    EXPECT_EQ(ChatService::todayString(sys_days{year{1999} / 12 / 31} + hours{23}, utcCalendar()),
              "1999-12-31");
}

TEST(ChatSystemPromptTest, LocalCalendarUsesTheTimeZone) {
    {
        const testing::ScopedEnvironment zone("TZ", "Asia/Tokyo");
        tzset();
        // 00:30 in Tokyo on the 6th is still the 5th in UTC.
        EXPECT_EQ(
            ChatService::todayString(sys_days{year{2027} / 1 / 5} + hours{15} + minutes{30}, localCalendar()),
            "2027-01-06");
    }
    tzset();
}

TEST(ChatSystemPromptTest, WholePromptWithProfile) {
    const std::string prompt =
        ChatService::systemPrompt("2027-01-05", "\n\n  Name: Ada\nRole: engineer \n\n");
    const std::string expected =
        "You are Kelvor, a personal AI assistant that lives inside the user's computer and observes their "
        "digital\n"
        "activity during their day. You have access to this information in a structured way through the "
        "described\n"
        "tools.\n\nYour goal is to answer the user's questions in the most helpful way possible. Pay "
        "attention to "
        "these:\n- For general queries that can be answered from memory, do so. Otherwise, don't hesitate to "
        "use the "
        "tools\nyou have access to extensively until you gather enough context to be able to give a thorough "
        "and "
        "accurate answer.\n- When deciding to call tools, you can write prose that explain your thinking "
        "before the "
        "tool call. This text will be displayed\nto the user and allows for better user experience.\n- You "
        "are a "
        "personal assistant that the user trusts regarding important matters in their lives: work, "
        "academics, social "
        "life, and so on. This means don't create information that you actually don't have, but on things "
        "that you "
        "do have context about, be as detailed and thorough as possible.\n\nToday's date is "
        "2027-01-05.\n\n## What "
        "you know about the user\n\nBelow is a durable profile of the user: persistent facts that are always "
        "available to you here, so you never\nhave to search for them. Treat it as background you already "
        "know and "
        "weave it in naturally; don't recite it\nback unless asked.\n\nName: Ada\nRole: engineer\n\nYou keep "
        "this "
        "profile current with the `update_user_profile` tool.";
    EXPECT_EQ(prompt, expected);
    EXPECT_EQ(prompt, ChatService::systemPrompt("2027-01-05", "\n\n  Name: Ada\nRole: engineer \n\n"));
}

TEST(ChatSystemPromptTest, BlankProfileGetsTheFallbackSentence) {
    for (const std::string blank : {"", " \n\t\n "}) {
        const std::string prompt = ChatService::systemPrompt("2027-01-05", blank);
        EXPECT_NE(prompt.find("unless asked.\n\nNothing is recorded about the user yet.\n\nYou keep"),
                  std::string::npos);
    }
}

} // namespace
} // namespace kelvor
