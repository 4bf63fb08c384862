#include "notes/model/InlineMarkdown.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

namespace {

struct Marker {
    std::string_view text;
    enum class Action { toggle, on, off } action;
    InlineStyle style;
};

// Tried in this order at every character: "**" before "*".
constexpr std::array<Marker, 7> markers{{
    {"**", Marker::Action::toggle, InlineStyle::bold()},
    {"~~", Marker::Action::toggle, InlineStyle::strikethrough()},
    {"<u>", Marker::Action::on, InlineStyle::underline()},
    {"</u>", Marker::Action::off, InlineStyle::underline()},
    {"<mark>", Marker::Action::on, InlineStyle::highlight()},
    {"</mark>", Marker::Action::off, InlineStyle::highlight()},
    {"*", Marker::Action::toggle, InlineStyle::italic()},
}};

bool mayHoldMarkup(std::string_view text) noexcept {
    return text.find_first_of("\\*~<") != std::string_view::npos;
}

// Byte offset after the first `units` UTF-16 units of the text (after the
// whole code point when the count ends inside a surrogate pair).
std::size_t byteOffsetAfterUtf16Units(std::string_view text, std::size_t units) noexcept {
    std::size_t i = 0;
    std::size_t counted = 0;
    while (i < text.size() && counted < units) {
        const char32_t c = nextCodePoint(text, i);
        counted += c > 0xFFFF ? 2 : 1;
    }
    return i;
}

void appendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '*' || c == '~' || c == '<') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
}

} // namespace

std::vector<InlineRun> parseInlineMarkdown(std::string_view text) {
    std::vector<InlineRun> runs;
    if (text.empty()) {
        return runs;
    }
    if (!mayHoldMarkup(text)) {
        runs.push_back(InlineRun{std::string(text), InlineStyle()});
        return runs;
    }
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    const auto character = [&](std::size_t i) { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); };
    // A marker matches when each of its characters is a whole character here.
    const auto matches = [&](std::size_t i, std::string_view marker) {
        if (i + marker.size() > count) {
            return false;
        }
        for (std::size_t k = 0; k < marker.size(); ++k) {
            if (character(i + k) != marker.substr(k, 1)) {
                return false;
            }
        }
        return true;
    };

    InlineStyle style;
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            runs.push_back(InlineRun{std::move(pending), style});
            pending.clear();
        }
    };
    std::size_t i = 0;
    while (i < count) {
        if (character(i) == "\\" && i + 1 < count) {
            pending += character(i + 1);
            i += 2;
            continue;
        }
        const auto marker =
            std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return matches(i, m.text); });
        if (marker == markers.end()) {
            pending += character(i);
            ++i;
            continue;
        }
        flush();
        switch (marker->action) {
        case Marker::Action::toggle:
            style = style.toggled(marker->style);
            break;
        case Marker::Action::on:
            style = style | marker->style;
            break;
        case Marker::Action::off:
            style = style.without(marker->style);
            break;
        }
        i += marker->text.size();
    }
    flush();
    return runs;
}

std::string writeInlineMarkdown(const std::vector<InlineRun>& runs) {
    std::string out;
    for (const InlineRun& run : runs) {
        if (run.text.empty()) {
            continue;
        }
        const InlineStyle s = run.style;
        if (s.contains(InlineStyle::bold())) {
            out += "**";
        }
        if (s.contains(InlineStyle::italic())) {
            out += "*";
        }
        if (s.contains(InlineStyle::strikethrough())) {
            out += "~~";
        }
        if (s.contains(InlineStyle::underline())) {
            out += "<u>";
        }
        if (s.contains(InlineStyle::highlight())) {
            out += "<mark>";
        }
        appendEscaped(out, run.text);
        if (s.contains(InlineStyle::highlight())) {
            out += "</mark>";
        }
        if (s.contains(InlineStyle::underline())) {
            out += "</u>";
        }
        if (s.contains(InlineStyle::strikethrough())) {
            out += "~~";
        }
        if (s.contains(InlineStyle::italic())) {
            out += "*";
        }
        if (s.contains(InlineStyle::bold())) {
            out += "**";
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view text) noexcept {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++units;
            ++i;
            continue;
        }
        units += nextCodePoint(text, i) > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::size_t inlineVisibleLength(std::string_view text) {
    if (!mayHoldMarkup(text)) {
        return utf16Length(text);
    }
    std::size_t length = 0;
    for (const InlineRun& run : parseInlineMarkdown(text)) {
        length += utf16Length(run.text);
    }
    return length;
}

std::pair<std::string, std::string> splitInlineMarkdown(std::string_view text, std::ptrdiff_t offset) {
    std::vector<InlineRun> head;
    std::vector<InlineRun> tail;
    std::ptrdiff_t remaining = offset;
    for (InlineRun& run : parseInlineMarkdown(text)) {
        if (remaining <= 0) {
            tail.push_back(std::move(run));
            continue;
        }
        const auto length = static_cast<std::ptrdiff_t>(utf16Length(run.text));
        if (remaining >= length) {
            remaining -= length;
            head.push_back(std::move(run));
            continue;
        }
        const std::size_t cut = byteOffsetAfterUtf16Units(run.text, static_cast<std::size_t>(remaining));
        head.push_back(InlineRun{run.text.substr(0, cut), run.style});
        tail.push_back(InlineRun{run.text.substr(cut), run.style});
        remaining = 0;
    }
    return {writeInlineMarkdown(head), writeInlineMarkdown(tail)};
}

} // namespace kelvor
