#include "meetings/model/MeetingFormatting.h"

#include "util/Error.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace kelvor::app {
namespace {

// 1 January 2001 00:00:00 UTC, in seconds since the Unix epoch.
constexpr std::int64_t referenceDateUnixSeconds = 978307200;

UDate toUDate(MeetingDate date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

MeetingDate fromUDate(UDate millis) {
    return MeetingDate(std::chrono::duration_cast<MeetingDate::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(millis))));
}

void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw Error(std::string("Could not build the meeting date formatter (") + what +
                    "): " + u_errorName(status));
    }
}

std::unique_ptr<icu::DateFormat> skeletonFormat(const char* skeleton, const icu::Locale& locale,
                                                const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    check(status, "pattern generator");
    // Skeletons carry no punctuation: the locale decides order and separators.
    icu::UnicodeString compact = icu::UnicodeString::fromUTF8(skeleton);
    compact.findAndReplace(u" ", u"");
    const icu::UnicodeString pattern = generator->getBestPattern(compact, status);
    check(status, skeleton);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    check(status, skeleton);
    format->setTimeZone(zone);
    return format;
}

} // namespace

struct MeetingCalendar::Impl {
    std::mutex mutex; // ICU formatters and calendars are not safe to share unguarded
    std::unique_ptr<icu::Calendar> calendar;
    std::unique_ptr<icu::DateFormat> dateTime;
    std::unique_ptr<icu::DateFormat> time;
    std::unique_ptr<icu::DateFormat> longDate;
    std::unique_ptr<icu::DateFormat> weekdayDate;
    std::unique_ptr<icu::DateFormat> yearDate;

    std::string format(const icu::DateFormat& formatter, MeetingDate date) {
        const std::lock_guard lock(mutex);
        icu::UnicodeString text;
        formatter.format(toUDate(date), text);
        std::string utf8;
        text.toUTF8String(utf8);
        return utf8;
    }
};

MeetingCalendar::MeetingCalendar(const std::string& locale, const std::string& timeZoneID)
    : impl_(std::make_unique<Impl>()) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::TimeZone> zone(
        timeZoneID.empty() ? icu::TimeZone::createDefault()
                           : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar.reset(icu::Calendar::createInstance(zone->clone(), where, status));
    check(status, "calendar");
    impl_->dateTime.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    impl_->time.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, where));
    impl_->longDate.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, where));
    if (!impl_->dateTime || !impl_->time || !impl_->longDate) {
        throw Error("Could not build the meeting date formatter (styles)");
    }
    impl_->dateTime->setTimeZone(*zone);
    impl_->time->setTimeZone(*zone);
    impl_->longDate->setTimeZone(*zone);
    impl_->weekdayDate = skeletonFormat("EEE MMM d", where, *zone);
    impl_->yearDate = skeletonFormat("MMM d yyyy", where, *zone);
}

MeetingCalendar::~MeetingCalendar() = default;

const MeetingCalendar& MeetingCalendar::system() {
    static const MeetingCalendar shared{std::string(), std::string()};
    return shared;
}

MeetingDate MeetingCalendar::startOfDay(MeetingDate date) const {
    const std::lock_guard lock(impl_->mutex);
    icu::Calendar& calendar = *impl_->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate start = calendar.getTime(status);
    return U_SUCCESS(status) ? fromUDate(start) : date;
}

MeetingDate MeetingCalendar::previousDay(MeetingDate dayStart) const {
    MeetingDate earlier = dayStart;
    {
        const std::lock_guard lock(impl_->mutex);
        icu::Calendar& calendar = *impl_->calendar;
        UErrorCode status = U_ZERO_ERROR;
        calendar.setTime(toUDate(dayStart), status);
        calendar.add(UCAL_DATE, -1, status);
        const UDate moved = calendar.getTime(status);
        earlier = U_SUCCESS(status) ? fromUDate(moved) : dayStart - std::chrono::hours(24);
    }
    return startOfDay(earlier);
}

int MeetingCalendar::year(MeetingDate date) const {
    const std::lock_guard lock(impl_->mutex);
    UErrorCode status = U_ZERO_ERROR;
    impl_->calendar->setTime(toUDate(date), status);
    // The extended year keeps years before the era's start apart.
    return impl_->calendar->get(UCAL_EXTENDED_YEAR, status);
}

std::string MeetingCalendar::dateTime(MeetingDate date) const {
    return impl_->format(*impl_->dateTime, date);
}
std::string MeetingCalendar::time(MeetingDate date) const {
    return impl_->format(*impl_->time, date);
}
std::string MeetingCalendar::longDate(MeetingDate date) const {
    return impl_->format(*impl_->longDate, date);
}
std::string MeetingCalendar::weekdayDate(MeetingDate date) const {
    return impl_->format(*impl_->weekdayDate, date);
}
std::string MeetingCalendar::yearDate(MeetingDate date) const {
    return impl_->format(*impl_->yearDate, date);
}

namespace MeetingFormatting {
namespace {

constexpr const char* separator = " \u00B7 ";

std::vector<std::string> trailingParts(const MeetingGroup& group) {
    std::vector<std::string> parts;
    std::int64_t minutes = 0;
    for (const MeetingNoteItem& segment : group.segments) {
        minutes += segment.durationMinutes;
    }
    if (minutes >= 1) {
        parts.push_back(std::to_string(minutes) + " min");
    }
    std::string platform = group.platform();
    if (!platform.empty()) {
        parts.push_back(std::move(platform));
    }
    return parts;
}

std::string joined(std::string first, const std::vector<std::string>& rest) {
    for (const std::string& part : rest) {
        first += separator;
        first += part;
    }
    return first;
}

} // namespace

std::string referenceDateSecondsText(MeetingDate date) {
    const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count() -
                           static_cast<double>(referenceDateUnixSeconds);
    // The shortest digits that read back as the same number, never in
    // exponent notation: 756000000 must not become "7.56e+08".
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".n") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string dayLabel(MeetingDate day, MeetingDate now, const MeetingCalendar& calendar) {
    const MeetingDate dayStart = calendar.startOfDay(day);
    const MeetingDate today = calendar.startOfDay(now);
    if (dayStart == today) {
        return "Today";
    }
    if (dayStart == calendar.previousDay(today)) {
        return "Yesterday";
    }
    if (calendar.year(day) == calendar.year(now)) {
        return calendar.weekdayDate(day);
    }
    return calendar.yearDate(day);
}

std::vector<DayGroup> dayGroups(const std::vector<MeetingGroup>& groups, MeetingDate now,
                                const MeetingCalendar& calendar) {
    struct Dated {
        const MeetingGroup* group;
        MeetingDate startedAt;
    };
    std::map<MeetingDate, std::vector<Dated>, std::greater<>> byDay;
    for (const MeetingGroup& group : groups) {
        const MeetingDate startedAt = group.startedAt();
        byDay[calendar.startOfDay(startedAt)].push_back({&group, startedAt});
    }
    std::vector<DayGroup> days;
    days.reserve(byDay.size());
    for (auto& [day, meetings] : byDay) {
        std::stable_sort(meetings.begin(), meetings.end(),
                         [](const Dated& a, const Dated& b) { return a.startedAt > b.startedAt; });
        DayGroup section{referenceDateSecondsText(day), dayLabel(day, now, calendar), {}};
        section.meetings.reserve(meetings.size());
        for (const Dated& dated : meetings) {
            section.meetings.push_back(*dated.group);
        }
        days.push_back(std::move(section));
    }
    return days;
}

std::vector<DayGroup> dayGroups(const std::vector<MeetingGroup>& groups) {
    return dayGroups(groups, std::chrono::system_clock::now());
}

std::string meetingCardSubtitle(const MeetingGroup& group, const MeetingCalendar& calendar) {
    return joined(calendar.time(group.startedAt()), trailingParts(group));
}

std::string meetingSubtitle(const MeetingGroup& group, MeetingDate now, const MeetingCalendar& calendar) {
    const MeetingDate startedAt = group.startedAt();
    const MeetingDate day = calendar.startOfDay(startedAt);
    const MeetingDate today = calendar.startOfDay(now);
    std::string first;
    if (day == today) {
        first = "Today " + calendar.time(startedAt);
    } else if (day == calendar.previousDay(today)) {
        first = "Yesterday " + calendar.time(startedAt);
    } else {
        first = calendar.dateTime(startedAt);
    }
    return joined(std::move(first), trailingParts(group));
}

std::string elapsedClockText(std::chrono::seconds elapsed) {
    const std::int64_t total = std::max<std::int64_t>(0, elapsed.count());
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total / 60) % 60;
    const std::int64_t seconds = total % 60;
    char buffer[48];
    if (hours > 0) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds));
    }
    return buffer;
}

} // namespace MeetingFormatting
} // namespace kelvor::app
