#include "inference/MLTasks.h"

#include "inference/MLTasksDetail.h"
#include "inference/MLTasksText.h"
#include "util/Json.h"
#include "util/Text.h"
#include "util/Utf8.h"

#include <array>

namespace kelvor {

namespace text = mltasks_text;

MLTasksError::MLTasksError(Case which, std::string underlying, std::string raw)
    : Error("final meeting note model response was not valid JSON"),
      case_(which),
      underlying_(std::move(underlying)),
      raw_(std::move(raw)) {}

MLTasksError MLTasksError::invalidMeetingNoteJSON(std::string underlying, std::string raw) {
    return {Case::invalidMeetingNoteJSON, std::move(underlying), std::move(raw)};
}

namespace {

constexpr std::string_view kFence = "```";

// Lines between the first fence line and the next one (or the end); none when nothing lies there.
std::optional<std::string> fencedBody(std::string_view candidate) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const auto lf = candidate.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(candidate.substr(start));
            break;
        }
        lines.push_back(candidate.substr(start, lf - start));
        start = lf + 1;
    }
    const auto isFence = [](std::string_view line) {
        return text::trimmedHorizontal(line).starts_with(kFence);
    };
    std::vector<std::string_view> collected;
    bool inside = false;
    for (const auto line : lines) {
        if (isFence(line)) {
            if (inside) {
                break;
            }
            inside = true;
            continue;
        }
        if (inside) {
            collected.push_back(line);
        }
    }
    if (collected.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (std::size_t i = 0; i < collected.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += collected[i];
    }
    return trimmed(joined);
}

// Where the JSON value starts: a "{", or a "[" not followed by a letter.
std::optional<std::size_t> jsonStart(std::string_view candidate) {
    for (std::size_t i = 0; i < candidate.size(); ++i) {
        if (candidate[i] == '{') {
            return i;
        }
        if (candidate[i] == '[' && !text::isLetterAt(candidate, i + 1)) {
            return i;
        }
    }
    return std::nullopt;
}

// The end (exclusive) of the balanced value opened at `start`, or the end of the text.
std::size_t jsonEnd(std::string_view candidate, std::size_t start) {
    const char open = candidate[start];
    const char close = open == '{' ? '}' : ']';
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = start; i < candidate.size(); ++i) {
        const char c = candidate[i];
        if (escaped) {
            escaped = false;
            continue;
        }
        if (inString && c == '\\') {
            escaped = true;
            continue;
        }
        if (c == '"') {
            inString = !inString;
            continue;
        }
        if (inString) {
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close) {
            --depth;
            if (depth == 0) {
                return i + 1;
            }
        }
    }
    return candidate.size();
}

std::string replaceAll(std::string textIn, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = textIn.find(from, pos)) != std::string::npos) {
        textIn.replace(pos, from.size(), to);
        pos += to.size();
    }
    return textIn;
}

std::string eraseFirstThinkBlock(std::string textIn) {
    constexpr std::string_view open = "<think>";
    constexpr std::string_view close = "</think>";
    const auto begin = textIn.find(open);
    if (begin == std::string::npos) {
        return textIn;
    }
    const auto end = textIn.find(close, begin + open.size());
    if (end == std::string::npos) {
        return textIn;
    }
    textIn.erase(begin, end + close.size() - begin);
    return textIn;
}

// Length in bytes of a line break starting at `i`, or 0.
std::size_t newlineLength(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        return 1;
    }
    if (s.substr(i).starts_with("\u0085")) {
        return 2;
    }
    if (s.substr(i).starts_with("\u2028") || s.substr(i).starts_with("\u2029")) {
        return 3;
    }
    return 0;
}

std::string firstNonEmptyLine(std::string_view s) {
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i <= s.size()) {
        const std::size_t breakLen = i < s.size() ? newlineLength(s, i) : 1;
        if (breakLen == 0) {
            ++i;
            continue;
        }
        auto line = text::trimmedHorizontal(s.substr(lineStart, i - lineStart));
        if (!line.empty()) {
            return line;
        }
        i += breakLen;
        lineStart = i;
    }
    return {};
}

// Drops a leading "title:" label (any letter case, blanks around it).
std::string withoutTitleLabel(std::string line) {
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (const auto n = text::regexSpaceLengthAt(line, i)) {
            i += n;
        }
    };
    skipSpace();
    constexpr std::string_view label = "title";
    if (line.size() - i < label.size()) {
        return line;
    }
    for (std::size_t k = 0; k < label.size(); ++k) {
        const char c = line[i + k];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != label[k]) {
            return line;
        }
    }
    i += label.size();
    skipSpace();
    if (i >= line.size() || line[i] != ':') {
        return line;
    }
    ++i;
    skipSpace();
    return line.substr(i);
}

// Models write "\\_" for "_" (a Markdown habit, not a JSON escape). Only a backslash
// that starts an escape of its own goes: in "\\\\_" the backslash is escaped and stays.
std::string withoutEscapedUnderscores(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != '_') {
                out += text[i]; // the escape and its character are kept as they are
            }
            out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

// A title is one line of plain text: a control character a model writes inside it
// (a tab, an escape) becomes a space rather than reaching a label as a box.
std::string controlsAsSpaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        const bool c0 = byte < 0x20 || byte == 0x7F;
        const bool c1 = byte == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (c1) {
            ++i;
        }
        out += c0 || c1 ? ' ' : s[i];
    }
    return out;
}

std::string trimmedTitlePunctuation(std::string_view s) {
    static constexpr std::array<std::string_view, 9> marks = {" ", ".", ",", ";",     ":",
                                                              "!", "?", "-", "\u2014"};
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        for (const auto m : marks) {
            if (s.starts_with(m)) {
                s.remove_prefix(m.size());
                changed = true;
            }
            if (s.ends_with(m)) {
                s.remove_suffix(m.size());
                changed = true;
            }
        }
    }
    return std::string(s);
}

} // namespace

std::string MLTasks::extractJSON(std::string_view reply) {
    std::string candidate = trimmed(reply);
    if (candidate.find(kFence) != std::string::npos) {
        if (auto body = fencedBody(candidate)) {
            candidate = std::move(*body);
        }
    }
    const auto start = jsonStart(candidate);
    if (!start) {
        return candidate;
    }
    const auto end = jsonEnd(candidate, *start);
    return withoutEscapedUnderscores(std::string_view(candidate).substr(*start, end - *start));
}

nlohmann::json MLTasks::parseJSON(std::string_view jsonText) {
    if (!isValidUtf8(jsonText)) {
        throw MLTasksEncodingError();
    }
    return parseJsonDocument(jsonText);
}

std::string MLTasks::userProfilePreamble(std::string_view profile, std::string_view purpose) {
    std::string body = trimmed(profile);
    if (body.empty()) {
        body = "Nothing is recorded about the user yet.";
    }
    std::string out =
        "## What you know about the user\n\nBelow is a durable profile of the user: persistent facts "
        "that are always available to you here. ";
    out += purpose;
    out += "\n\n";
    out += body;
    out += "\n\n";
    return out;
}

std::string MLTasks::eventDetailsText(const nlohmann::json& criticalData) {
    if (!criticalData.is_object()) {
        return {};
    }
    std::string out;
    bool first = true;
    for (const auto& [key, value] : criticalData.items()) {
        if (value.is_null()) {
            continue;
        }
        if (!first) {
            out += " | ";
        }
        first = false;
        out += key;
        out += ": ";
        out += value.is_string() ? value.get<std::string>() : value.dump();
    }
    return out;
}

std::string MLTasks::eventContentText(const nlohmann::json& largeData) {
    if (!largeData.is_object()) {
        return {};
    }
    for (const char* key : {"summary", "text", "content", "description"}) {
        const auto it = largeData.find(key);
        if (it != largeData.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    return {};
}

std::string MLTasks::eventLines(const EventInput& event) {
    std::string time = event.occurredAt;
    if (graphemeCount(time) > 16) {
        time = std::string(graphemePrefix(time, 16));
    }
    std::string out = "App: " + event.appName + "\n";
    out += "Time: " + time + "\n";
    out += "Title: " + event.title + "\n";
    if (const auto details = eventDetailsText(event.criticalData); !details.empty()) {
        out += "Details: " + details + "\n";
    }
    if (const auto content = eventContentText(event.largeData); !content.empty()) {
        out += "Content: " + content + "\n";
    }
    return out;
}

std::optional<std::string> MLTasks::cleanTitle(std::string_view reply) {
    std::string s = eraseFirstThinkBlock(std::string(reply));
    s = replaceAll(std::move(s), "<think>", "");
    s = replaceAll(std::move(s), "</think>", "");
    s = controlsAsSpaces(firstNonEmptyLine(s));
    s = withoutTitleLabel(std::move(s));
    s = text::trimmedHorizontal(s);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> quotePairs = {
        {{"\"", "\""}, {"'", "'"}, {"\u201C", "\u201D"}}};
    for (const auto& [open, close] : quotePairs) {
        if (graphemeCount(s) > 1 && s.starts_with(open) && s.ends_with(close) &&
            s.size() >= open.size() + close.size()) {
            s = s.substr(open.size(), s.size() - open.size() - close.size());
        }
    }
    s = trimmedTitlePunctuation(s);
    if (s.empty()) {
        return std::nullopt;
    }
    if (graphemeCount(s) > 48) {
        s = text::trimmedHorizontal(graphemePrefix(s, 48)) + "\u2026";
    }
    return s;
}

std::optional<nlohmann::json> mltasks_detail::replyObject(std::string_view content,
                                                          std::string_view parseFailureLine) {
    if (content.empty()) {
        return std::nullopt;
    }
    nlohmann::json value;
    try {
        value = MLTasks::parseJSON(MLTasks::extractJSON(content));
    } catch (const std::exception&) {
        mltasks_detail::logFailure(parseFailureLine);
        return std::nullopt;
    }
    if (!value.is_object()) {
        return std::nullopt;
    }
    return value;
}

} // namespace kelvor
