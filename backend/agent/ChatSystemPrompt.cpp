#include "agent/ChatService.h"
#include "util/Text.h"

#include <ctime>
#include <fmt/format.h>

namespace kelvor {

namespace {

constexpr const char* persona =
    "You are Kelvor, a personal AI assistant that lives inside the user's computer and observes their "
    "digital\n"
    "activity during their day. You have access to this information in a structured way through the "
    "described\n"
    "tools.\n"
    "\n"
    "Your goal is to answer the user's questions in the most helpful way possible. Pay attention to these:\n"
    "- For general queries that can be answered from memory, do so. Otherwise, don't hesitate to use the "
    "tools\n"
    "you have access to extensively until you gather enough context to be able to give a thorough and "
    "accurate "
    "answer.\n"
    "- When deciding to call tools, you can write prose that explain your thinking before the tool call. "
    "This text "
    "will be displayed\n"
    "to the user and allows for better user experience.\n"
    "- You are a personal assistant that the user trusts regarding important matters in their lives: work, "
    "academics, social life, and so on. This means don't create information that you actually don't have, "
    "but on "
    "things that you do have context about, be as detailed and thorough as possible.\n"
    "\n"
    "Today's date is ";

constexpr const char* profileHeading = ".\n"
                                       "\n"
                                       "## What you know about the user\n"
                                       "\n"
                                       "Below is a durable profile of the user: persistent facts that are "
                                       "always available to you here, so you never\n"
                                       "have to search for them. Treat it as background you already know and "
                                       "weave it in naturally; don't recite it\n"
                                       "back unless asked.\n"
                                       "\n";

constexpr const char* closing = "\n\nYou keep this profile current with the `update_user_profile` tool.";

constexpr const char* emptyProfile = "Nothing is recorded about the user yet.";

} // namespace

ChatCalendar localCalendar() {
    return [](WallClock::TimePoint time) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
        std::tm local{};
        localtime_r(&seconds, &local);
        return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                           std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                           std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    };
}

std::string ChatService::todayString(WallClock::TimePoint now, const ChatCalendar& calendar) {
    const std::chrono::year_month_day date = calendar(now);
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string ChatService::systemPrompt(const std::string& today, const std::string& profile) {
    const std::string_view trimmedProfile = trimmedView(profile);
    return std::string(persona) + today + profileHeading +
           (trimmedProfile.empty() ? std::string(emptyProfile) : std::string(trimmedProfile)) + closing;
}

} // namespace kelvor
