#include "inference/ChatTimestamp.h"

#include "util/Text.h"

#include <cstdint>

namespace kelvor {

namespace {

using namespace std::chrono;

// A cursor over ASCII text that reads fixed-width fields.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    bool digits(std::size_t count, int& value) {
        if (pos_ + count > s_.size()) {
            return false;
        }
        int v = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = s_[pos_ + i];
            if (c < '0' || c > '9') {
                return false;
            }
            v = v * 10 + (c - '0');
        }
        pos_ += count;
        value = v;
        return true;
    }

    bool literal(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool peekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool atEnd() const { return pos_ == s_.size(); }
    void skip() { ++pos_; }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// "yyyy-MM-dd" then a separator then "HH:mm:ss", validated as a real date and time.
std::optional<sys_seconds> readDateTime(Reader& r, char separator) {
    int y = 0;
    int mo = 0;
    int d = 0;
    int h = 0;
    int mi = 0;
    int s = 0;
    if (!r.digits(4, y) || !r.literal('-') || !r.digits(2, mo) || !r.literal('-') || !r.digits(2, d) ||
        !r.literal(separator) || !r.digits(2, h) || !r.literal(':') || !r.digits(2, mi) || !r.literal(':') ||
        !r.digits(2, s)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

// "+hh:mm" or "-hh:mm", returned as the offset to subtract from local time.
std::optional<minutes> readOffset(Reader& r) {
    const char sign = r.peek();
    if (sign != '+' && sign != '-') {
        return std::nullopt;
    }
    r.skip();
    int h = 0;
    int m = 0;
    if (!r.digits(2, h) || !r.literal(':') || !r.digits(2, m) || h > 23 || m > 59) {
        return std::nullopt;
    }
    const minutes offset = hours{h} + minutes{m};
    return sign == '-' ? -offset : offset;
}

std::optional<ChatTimestamp::Time> internetDateTime(std::string_view text, bool fractional) {
    Reader r(text);
    const auto local = readDateTime(r, 'T');
    if (!local) {
        return std::nullopt;
    }
    nanoseconds fraction{0};
    if (fractional) {
        if (!r.literal('.') || !r.peekDigit()) {
            return std::nullopt;
        }
        std::int64_t scale = 100'000'000;
        while (r.peekDigit()) {
            fraction += nanoseconds{(r.peek() - '0') * scale};
            scale /= 10;
            r.skip();
        }
    }
    const auto offset = readOffset(r);
    if (!offset || !r.atEnd()) {
        return std::nullopt;
    }
    return time_point_cast<system_clock::duration>(*local - *offset + fraction);
}

std::optional<ChatTimestamp::Time> databaseDateTime(std::string_view text) {
    Reader r(text);
    const auto time = readDateTime(r, ' ');
    if (!time || !r.atEnd()) {
        return std::nullopt;
    }
    return ChatTimestamp::Time{duration_cast<system_clock::duration>(time->time_since_epoch())};
}

} // namespace

std::optional<ChatTimestamp::Time> ChatTimestamp::parse(std::optional<std::string_view> input) {
    if (!input) {
        return std::nullopt;
    }
    const std::string_view trimmedText = trimmedView(*input);
    if (trimmedText.empty()) {
        return std::nullopt;
    }
    if (auto t = parseInternetDateTime(trimmedText)) {
        return t;
    }
    return databaseDateTime(trimmedText);
}

std::optional<ChatTimestamp::Time> ChatTimestamp::parseInternetDateTime(std::string_view text) {
    std::string rewritten;
    rewritten.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == 'Z') {
            rewritten += "+00:00";
        } else {
            rewritten.push_back(c);
        }
    }
    if (auto t = internetDateTime(rewritten, true)) {
        return t;
    }
    return internetDateTime(rewritten, false);
}

} // namespace kelvor
