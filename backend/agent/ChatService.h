#pragma once

#include "util/WallClock.h"

#include <chrono>
#include <functional>
#include <string>

namespace kelvor {

// The calendar a chat reads dates in: the local date of an instant.
using ChatCalendar = std::function<std::chrono::year_month_day(WallClock::TimePoint)>;

// The system's Gregorian calendar in the process's current time zone.
ChatCalendar localCalendar();

// One chat thread's turns with the agent. This part holds the system prompt
// every turn starts with; both functions are pure and thread-safe.
class ChatService {
public:
    // "2027-01-05": the date of the instant in the calendar, zero-filled.
    static std::string todayString(WallClock::TimePoint now, const ChatCalendar& calendar);
    // The persona and working rules, today's date and the user's profile
    // (trimmed; a blank one is replaced by a fixed sentence).
    static std::string systemPrompt(const std::string& today, const std::string& profile);
};

} // namespace kelvor
