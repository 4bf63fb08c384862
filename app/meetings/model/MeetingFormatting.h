#pragma once

#include "meetings/model/MeetingValues.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvor::app {

// Dates in one locale and time zone, through ICU: the five formatters the
// meetings screens share (medium date with short time, short time, long date, and the
// localised skeletons "EEE MMM d" and "MMM d yyyy") and the calendar that
// finds local midnight. Built once, then only read; every member is safe to
// call from any thread (formatting is serialised inside). Construction throws
// kelvor::Error when ICU cannot build a formatter for the locale.
class MeetingCalendar {
public:
    // Empty texts: the user's locale and the system time zone.
    MeetingCalendar(const std::string& locale, const std::string& timeZoneID);
    ~MeetingCalendar();
    MeetingCalendar(const MeetingCalendar&) = delete;
    MeetingCalendar& operator=(const MeetingCalendar&) = delete;

    // The user's locale and the system time zone, built on first use.
    static const MeetingCalendar& system();

    [[nodiscard]] MeetingDate startOfDay(MeetingDate date) const;
    [[nodiscard]] MeetingDate previousDay(MeetingDate dayStart) const;
    [[nodiscard]] int year(MeetingDate date) const;

    [[nodiscard]] std::string dateTime(MeetingDate date) const;
    [[nodiscard]] std::string time(MeetingDate date) const;
    [[nodiscard]] std::string longDate(MeetingDate date) const;
    [[nodiscard]] std::string weekdayDate(MeetingDate date) const;
    [[nodiscard]] std::string yearDate(MeetingDate date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the meetings screens say about time. Pure functions of the groups,
// the calendar and `now`.
namespace MeetingFormatting {

struct DayGroup {
    std::string id; // the day's start in seconds since 1 January 2001 UTC, as "N.0"
    std::string label;
    std::vector<MeetingGroup> meetings; // newest first
    friend bool operator==(const DayGroup&, const DayGroup&) = default;
};

// Newest day first; each day's meetings newest first, ties in input order.
std::vector<DayGroup> dayGroups(const std::vector<MeetingGroup>& groups, MeetingDate now,
                                const MeetingCalendar& calendar = MeetingCalendar::system());
std::vector<DayGroup> dayGroups(const std::vector<MeetingGroup>& groups);

// "Today", "Yesterday", a weekday and date this year, else a date with its year.
std::string dayLabel(MeetingDate day, MeetingDate now, const MeetingCalendar& calendar);

// Time, then the recorded minutes ("45 min") and the call application when known, joined by " · ".
std::string meetingCardSubtitle(const MeetingGroup& group,
                                const MeetingCalendar& calendar = MeetingCalendar::system());
// As the card's, with "Today 10:00 AM", "Yesterday 10:00 AM" or the full date and time first.
std::string meetingSubtitle(const MeetingGroup& group, MeetingDate now,
                            const MeetingCalendar& calendar = MeetingCalendar::system());

// Seconds since 1 January 2001 00:00 UTC in shortest decimal form, ".0" for whole seconds.
std::string referenceDateSecondsText(MeetingDate date);

// An elapsed time as a running clock: M:SS, and H:MM:SS from one hour.
std::string elapsedClockText(std::chrono::seconds elapsed);

} // namespace MeetingFormatting
} // namespace kelvor::app
