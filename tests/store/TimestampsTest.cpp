#include "store/Timestamps.h"

#include "store/RawEventRecords.h"

#include <chrono>
#include <gtest/gtest.h>
#include <vector>

namespace kelvor {
namespace {

using namespace std::chrono;

// 2031-07-15T12:00:00Z: far from every date the cases name, so a fallback to
// "today" cannot pass by accident.
ManualWallClock fixedClock() {
    return ManualWallClock(sys_days{year{2031} / 7 / 15} + hours{12});
}

TEST(TimestampsTest, IsoDateFromTimestamp) {
    const auto clock = fixedClock();
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"2024-03-10T23:30:00-02:00", "2024-03-11"},
        {"2024-03-10T01:30:00+02:00", "2024-03-09"},
        {"2024-03-10T10:00:00Z", "2024-03-10"},
        {"2024-03-10T10:00:00+00:00", "2024-03-10"},
        {"2024-12-31T23:59:59-00:01", "2025-01-01"},
        {"2024-05-06", "2024-05-06"},
        {"2024-02-29", "2024-02-29"},
        // Fractional seconds are not an internet date-time; the date part still reads.
        {"2024-03-10T23:30:00.250-02:00", "2024-03-10"},
        // SQLite's own stamp keeps its date.
        {"2024-03-10 23:30:00", "2024-03-10"},
        {"", "2031-07-15"},
        {"yesterday", "2031-07-15"},
        {"2023-02-29", "2031-07-15"},
        {"2024-13-01", "2031-07-15"},
        {"24-03-10", "2031-07-15"},
        {"2024-03-101", "2031-07-15"},
        // Not internet date-times, but they begin with a full date.
        {"2024-03-10T25:00:00Z", "2024-03-10"},
        {"2024-03-10T10:00Z", "2024-03-10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoDateFromTimestamp(c.input, clock), c.expected) << c.input;
    }
}

TEST(TimestampsTest, IsoDateFromTimestampFollowsTheClock) {
    ManualWallClock clock = fixedClock();
    clock.advance(hours{12});
    EXPECT_EQ(isoDateFromTimestamp("not a date", clock), "2031-07-16");
}

TEST(TimestampsTest, DayNumberFromTimestamp) {
    struct Case {
        std::string input;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"2024-05-06T10:00:00+00:00", 20240506},
        {"2024-05-06", 20240506},
        {"2024-5-6", 202456},
        {"x2024-05-06", 2024050},
        {"2024-99-99", 20249999},
        {"", std::nullopt},
        {"abcdefghij2024", std::nullopt},
        {"May 6th", 6},
        // Ten characters, not ten bytes: the dashes are multi-byte.
        {"2024\u20140\u20145-06", 2024050},
        // Numerals of another script are numeric but no decimal integer.
        {"\u0662\u0660\u0662\u0664-05-06", std::nullopt},
        {"\u00bd2024", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayNumberFromTimestamp(c.input), c.expected) << c.input;
    }
}

TEST(TimestampsTest, DayRangeFromDate) {
    struct Case {
        std::string input;
        std::optional<DayRange> expected;
    };
    const std::vector<Case> cases = {
        {"2024", DayRange{20240000, 20241299}},
        {"2024-05", DayRange{20240500, 20240599}},
        {"2024-05-06", DayRange{20240506, 20240506}},
        {"2024-May", DayRange{20240000, 20241299}},
        {"2024-05-06T10:00", DayRange{20240500, 20240599}},
        {"2024--05", DayRange{20240500, 20240599}},
        {"-2024", DayRange{20240000, 20241299}},
        {"+2024-+05", DayRange{20240500, 20240599}},
        {"2024-05-06-extra", DayRange{20240506, 20240506}},
        {"May-2024", std::nullopt},
        {"", std::nullopt},
        {"---", std::nullopt},
        {"+", std::nullopt},
        {" 2024", std::nullopt},
        {"\u0662\u0660\u0662\u0664", std::nullopt},
        // Overflowing arithmetic is unreadable rather than fatal.
        {"9223372036854775807", std::nullopt},
        {"922337203685477-99999999999999999", std::nullopt},
        {"2024-99999999999999999999", DayRange{20240000, 20241299}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayRangeFromDate(c.input), c.expected) << c.input;
    }
}

TEST(TimestampsTest, DateRangeFilterDayRange) {
    struct Case {
        DateRangeFilter filter;
        std::optional<DayRange> expected;
    };
    const std::vector<Case> cases = {
        {{"2024-05", std::nullopt}, DayRange{20240500, 20240599}},
        {{"2024-05-06", "2024-05-09"}, DayRange{20240506, 20240509}},
        {{"2024-05-09", "2024-05-06"}, DayRange{20240506, 20240509}},
        {{"2024", "2024-05"}, DayRange{20240000, 20241299}},
        {{"2024-05-06", "soon"}, DayRange{20240506, 20240506}},
        {{"soon", "2024-05-06"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter.dayRange(), c.expected) << c.filter.start;
    }
}

TEST(TimestampsTest, DateRangeFilterEquality) {
    EXPECT_EQ((DateRangeFilter{"2024", std::nullopt}), (DateRangeFilter{"2024", std::nullopt}));
    EXPECT_FALSE((DateRangeFilter{"2024", std::nullopt}) == (DateRangeFilter{"2024", ""}));
}

TEST(TimestampsTest, IsoTimestampIsUtcToTheSecond) {
    const auto time = sys_days{year{2024} / 5 / 6} + hours{9} + minutes{8} + seconds{7} + milliseconds{999};
    EXPECT_EQ(isoTimestamp(time), "2024-05-06T09:08:07Z");
    EXPECT_EQ(isoDate(time), "2024-05-06");
}

} // namespace
} // namespace kelvor
