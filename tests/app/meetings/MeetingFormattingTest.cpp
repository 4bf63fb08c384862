#include "meetings/model/MeetingFormatting.h"

#include "MeetingSamples.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace kelvor::testing {
namespace {

using app::MeetingCalendar;
using app::MeetingGroup;
namespace F = app::MeetingFormatting;

// US English in New York (EST, UTC-5 in January), whatever the machine's settings.
const MeetingCalendar& newYork() {
    static const MeetingCalendar calendar("en_US", "America/New_York");
    return calendar;
}

// ICU's US English puts a narrow no-break space before AM and PM.
const std::string am = "\u202F"
                       "AM";
const std::string pm = "\u202F"
                       "PM";

const app::MeetingDate kNow = at("2026-01-05T17:00:00Z"); // noon on Monday 5 January

// Every test of this program sees US English in New York as the system's
// settings, before anything builds the shared calendar.
class PinnedCalendar final : public ::testing::Environment {
public:
    void SetUp() override {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/New_York"));
    }
};
[[maybe_unused]] ::testing::Environment* const pinnedCalendar =
    ::testing::AddGlobalTestEnvironment(new PinnedCalendar);

TEST(MeetingFormatting, DayHeadingsAcrossMidnightAndTheYearsEnd) {
    struct Case {
        const char* startedAt;
        std::string label;
    };
    const Case cases[] = {
        {"2026-01-05T05:10:00Z", "Today"},      // 00:10
        {"2026-01-05T04:50:00Z", "Yesterday"},  // 23:50 the day before
        {"2026-01-03T15:00:00Z", "Sat, Jan 3"}, // the day before yesterday
        {"2026-01-02T15:00:00Z", "Fri, Jan 2"},
        {"2026-01-01T04:59:00Z", "Dec 31, 2025"}, // 23:59 on New Year's Eve
        {"2024-02-29T15:00:00Z", "Feb 29, 2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startedAt);
        EXPECT_EQ(F::dayLabel(at(c.startedAt), kNow, newYork()), c.label);
    }
}

TEST(MeetingFormatting, YesterdayAcrossTheEndOfDaylightSavingTime) {
    // 1 November 2026 has 25 hours in New York; a day is not 24 hours back.
    const app::MeetingDate now = at("2026-11-02T17:00:00Z");
    EXPECT_EQ(F::dayLabel(at("2026-11-01T04:30:00Z"), now, newYork()), "Yesterday");   // 00:30 EDT
    EXPECT_EQ(F::dayLabel(at("2026-11-01T03:30:00Z"), now, newYork()), "Sat, Oct 31"); // 23:30 EDT
    EXPECT_EQ(newYork().startOfDay(at("2026-11-01T12:00:00Z")), at("2026-11-01T04:00:00Z"));
}

TEST(MeetingFormatting, DayGroupsNewestFirstWithReferenceDateIds) {
    const std::vector<MeetingGroup> groups = {
        readyMeeting("late-yesterday", "2026-01-05T04:50:00Z", "A"),
        readyMeeting("early-today", "2026-01-05T05:10:00Z", "B"),
        readyMeeting("same-1", "2026-01-05T15:00:00Z", "C"),
        readyMeeting("same-2", "2026-01-05T15:00:00Z", "D"),
        readyMeeting("old", "2000-12-31T15:00:00Z", "E"),
    };
    const auto days = F::dayGroups(groups, kNow, newYork());
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].label, "Today");
    EXPECT_EQ(days[0].id, "789282000.0");
    std::vector<std::string> today;
    for (const MeetingGroup& g : days[0].meetings) {
        today.push_back(g.id);
    }
    EXPECT_EQ(today, (std::vector<std::string>{"same-1", "same-2", "early-today"}));
    EXPECT_EQ(days[1].label, "Yesterday");
    EXPECT_EQ(days[1].id, "789195600.0");
    EXPECT_EQ(days[2].label, "Dec 31, 2000");
    EXPECT_EQ(days[2].id, "-68400.0");

    EXPECT_TRUE(F::dayGroups({}, kNow, newYork()).empty());
}

TEST(MeetingFormatting, ReferenceDateSecondsNeverUseAnExponent) {
    using std::chrono::duration_cast;
    const auto referenceDate = std::chrono::sys_days{std::chrono::year{2001} / 1 / 1};
    const auto since = [&](double seconds) {
        return referenceDate +
               duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    };
    const std::pair<double, const char*> cases[] = {
        {756000000, "756000000.0"}, // the shortest general form is 7.56e+08
        {-100000000, "-100000000.0"},   {789282000, "789282000.0"}, {0, "0.0"}, {1.5, "1.5"},
        {123456789.25, "123456789.25"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(F::referenceDateSecondsText(since(seconds)), text) << seconds;
    }
}

TEST(MeetingFormatting, CardAndWorkspaceSubtitles) {
    struct Case {
        const char* name;
        MeetingGroup group;
        std::string card;
        std::string workspace;
    };
    MeetingGroup twoSegments = readyMeeting("two", "2026-01-05T15:00:00Z", "T", 30, "");
    twoSegments.segments.push_back(segment("two-b", "2026-01-05T15:40:00Z", 1));
    twoSegments.segments.back().durationMinutes = 15;
    twoSegments.segments.back().platform = "Zoom";
    const Case cases[] = {
        {"minutes and app", twoSegments, "10:00" + am + " · 45 min · Zoom",
         "Today 10:00" + am + " · 45 min · Zoom"},
        {"no minutes", readyMeeting("a", "2026-01-04T20:30:00Z", "A", 0, "Teams"), "3:30" + pm + " · Teams",
         "Yesterday 3:30" + pm + " · Teams"},
        {"no app", readyMeeting("b", "2026-01-03T15:00:00Z", "B", 12, ""), "10:00" + am + " · 12 min",
         "Jan 3, 2026, 10:00" + am + " · 12 min"},
        {"time alone", readyMeeting("c", "2025-12-31T15:00:00Z", "C", 0, ""), "10:00" + am,
         "Dec 31, 2025, 10:00" + am},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(F::meetingCardSubtitle(c.group, newYork()), c.card);
        EXPECT_EQ(F::meetingSubtitle(c.group, kNow, newYork()), c.workspace);
    }
}

TEST(MeetingFormatting, ElapsedClock) {
    const std::pair<int, const char*> cases[] = {{0, "0:00"},     {59, "0:59"},       {61, "1:01"},
                                                 {3599, "59:59"}, {3600, "1:00:00"},  {3725, "1:02:05"},
                                                 {-5, "0:00"},    {36000, "10:00:00"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(F::elapsedClockText(std::chrono::seconds(seconds)), text) << seconds;
    }
}

TEST(MeetingFormatting, TheSharedCalendarFollowsTheSystemTimeZone) {
    const MeetingCalendar& system = MeetingCalendar::system();
    EXPECT_EQ(system.startOfDay(at("2026-01-05T04:50:00Z")), system.startOfDay(at("2026-01-04T12:00:00Z")))
        << "23:50 in New York belongs to the 4th";
}

} // namespace
} // namespace kelvor::testing
