#pragma once

#include "util/WallClock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// A closed interval of day numbers (yyyymmdd); both ends included.
struct DayRange {
    std::int64_t low = 0;
    std::int64_t high = 0;

    friend bool operator==(const DayRange&, const DayRange&) = default;
};

// The UTC calendar date "YYYY-MM-DD" of an ISO 8601 internet date-time or of a
// full date; unreadable text gives the clock's current UTC date.
std::string isoDateFromTimestamp(std::string_view text, const WallClock& clock);
std::string isoDateFromTimestamp(std::string_view text);

// The digits of the first ten characters read as one integer (2024-05-06... gives
// 20240506); absent when there are none or they do not form a decimal integer.
std::optional<std::int64_t> dayNumberFromTimestamp(std::string_view text);

// The days a year, year-month or full date stands for; absent when the text does
// not begin with a year.
std::optional<DayRange> dayRangeFromDate(std::string_view text);

// ISO 8601 internet date-time in UTC to the second: "2024-05-06T10:00:00Z".
std::string isoTimestamp(WallClock::TimePoint time);

// The UTC calendar date of an instant: "2024-05-06".
std::string isoDate(WallClock::TimePoint time);

} // namespace kelvor
