#include "store/Timestamps.h"

#include "util/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <unicode/uchar.h>
#include <vector>

namespace kelvor {

namespace {

using namespace std::chrono;

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Exactly `width` ASCII digits at `pos`.
std::optional<int> fixedDigits(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (!isDigit(text[i])) {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD" at the start of the text, as a valid calendar date.
std::optional<year_month_day> fullDateAt(std::string_view text) {
    const auto y = fixedDigits(text, 0, 4);
    const auto m = fixedDigits(text, 5, 2);
    const auto d = fixedDigits(text, 8, 2);
    if (!y || !m || !d || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

// "YYYY-MM-DDTHH:MM:SS±HH:MM", nothing before or after, as an instant.
std::optional<sys_seconds> internetDateTime(std::string_view text) {
    if (text.size() != 25) {
        return std::nullopt;
    }
    const auto date = fullDateAt(text);
    const auto hh = fixedDigits(text, 11, 2);
    const auto mm = fixedDigits(text, 14, 2);
    const auto ss = fixedDigits(text, 17, 2);
    const auto offH = fixedDigits(text, 20, 2);
    const auto offM = fixedDigits(text, 23, 2);
    if (!date || !hh || !mm || !ss || !offH || !offM || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || (text[19] != '+' && text[19] != '-') || text[22] != ':') {
        return std::nullopt;
    }
    if (*hh > 23 || *mm > 59 || *ss > 59 || *offH > 23 || *offM > 59) {
        return std::nullopt;
    }
    const auto local = sys_days{*date} + hours{*hh} + minutes{*mm} + seconds{*ss};
    const auto offset = hours{*offH} + minutes{*offM};
    return text[19] == '+' ? local - offset : local + offset;
}

std::string formatDate(const year_month_day& date) {
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return std::string(buffer.data());
}

// Reads "+digits" or "digits" (ASCII only) as a non-negative integer.
std::optional<std::int64_t> parsePiece(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
    }
    if (piece.empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto* end = piece.data() + piece.size();
    const auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (ec != std::errc() || ptr != end || piece.front() == '-') {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> checkedAdd(std::optional<std::int64_t> a, std::int64_t b) {
    std::int64_t r = 0;
    if (!a || __builtin_add_overflow(*a, b, &r)) {
        return std::nullopt;
    }
    return r;
}

std::optional<std::int64_t> checkedMul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        return std::nullopt;
    }
    return r;
}

std::optional<DayRange> rangeOf(std::optional<std::int64_t> low, std::optional<std::int64_t> high) {
    if (!low || !high) {
        return std::nullopt;
    }
    return DayRange{*low, *high};
}

} // namespace

std::string isoDateFromTimestamp(std::string_view text, const WallClock& clock) {
    std::string rewritten;
    rewritten.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == 'Z') {
            rewritten += "+00:00";
        } else {
            rewritten += c;
        }
    }
    if (const auto instant = internetDateTime(rewritten)) {
        return formatDate(year_month_day{floor<days>(*instant)});
    }
    // A full date; text that goes on after it (a time in another form, say) keeps
    // its date rather than falling back to today, unless a digit runs on.
    if (const auto date = fullDateAt(text); date && (text.size() == 10 || !isDigit(text[10]))) {
        return formatDate(*date);
    }
    return isoDate(clock.now());
}

std::string isoDateFromTimestamp(std::string_view text) {
    return isoDateFromTimestamp(text, *systemWallClock());
}

std::optional<std::int64_t> dayNumberFromTimestamp(std::string_view text) {
    const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
    const std::size_t characters = boundaries.empty() ? 0 : std::min<std::size_t>(boundaries.size() - 1, 10);
    std::string digits;
    bool readable = true;
    for (std::size_t i = 0; i < characters; ++i) {
        const std::string_view character = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (character.size() == 1 && isDigit(character.front())) {
            digits += character.front();
            continue;
        }
        // Any other numeric character (a numeral of another script, a digit
        // with a combining mark, a vulgar fraction) cannot be read as part of
        // a decimal integer.
        std::size_t offset = 0;
        const auto first = static_cast<UChar32>(nextCodePoint(character, offset));
        if (u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE) {
            digits += '?';
            readable = false;
        }
    }
    if (digits.empty() || !readable) {
        return std::nullopt;
    }
    return parsePiece(digits);
}

std::optional<DayRange> dayRangeFromDate(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dash = text.find('-', start);
        const std::size_t end = dash == std::string_view::npos ? text.size() : dash;
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    const auto year = parsePiece(pieces[0]);
    if (!year) {
        return std::nullopt;
    }
    const auto base = checkedMul(*year, 10000);
    if (!base) {
        return std::nullopt;
    }
    const auto wholeYear = rangeOf(base, checkedAdd(base, 1299));
    if (pieces.size() == 1) {
        return wholeYear;
    }
    const auto month = parsePiece(pieces[1]);
    if (!month) {
        return wholeYear;
    }
    const auto monthOffset = checkedMul(*month, 100);
    if (!monthOffset) {
        return std::nullopt;
    }
    const auto m = checkedAdd(base, *monthOffset);
    const auto wholeMonth = rangeOf(m, checkedAdd(m, 99));
    if (pieces.size() == 2) {
        return wholeMonth;
    }
    const auto dayValue = parsePiece(pieces[2]);
    if (!dayValue) {
        return wholeMonth;
    }
    const auto d = checkedAdd(m, *dayValue);
    return rangeOf(d, d);
}

std::string isoTimestamp(WallClock::TimePoint time) {
    const auto secondsSinceEpoch = floor<seconds>(time);
    const auto dayPoint = floor<days>(secondsSinceEpoch);
    const hh_mm_ss clock{secondsSinceEpoch - dayPoint};
    std::array<char, 16> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "T%02d:%02d:%02dZ", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return formatDate(year_month_day{dayPoint}) + buffer.data();
}

std::string isoDate(WallClock::TimePoint time) {
    return formatDate(year_month_day{floor<days>(time)});
}

} // namespace kelvor
