#include "notes/model/NoteMarkdown.h"

#include "util/Regex.h"
#include "util/Text.h"

#include <array>

namespace kelvor {

namespace {

constexpr std::string_view fence = "```";

bool isLineBreak(char32_t c) noexcept {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' ||
           c == U'\u2029';
}

bool isHorizontalWhiteSpace(char32_t c) noexcept {
    return isWhiteSpace(c) && !isLineBreak(c);
}

// The line without horizontal white space (spaces, tabs, other Zs) at either end.
std::string_view trimmedLine(std::string_view line) {
    std::size_t begin = 0;
    while (begin < line.size()) {
        std::size_t next = begin;
        if (!isHorizontalWhiteSpace(nextCodePoint(line, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = line.size();
    while (end > begin) {
        std::size_t previous = end;
        if (!isHorizontalWhiteSpace(previousCodePoint(line, previous))) {
            break;
        }
        end = previous;
    }
    return line.substr(begin, end - begin);
}

// True when the line's first characters are exactly the marker's characters
// (a marker character carrying a combining mark is another character).
bool startsWithMarker(std::string_view line, std::string_view marker) {
    return line.starts_with(marker) && graphemePrefix(line, marker.size()) == marker;
}

// The list-item form of a numbered line: digits, a full stop, one white space.
const Regex& numberedMarker() {
    static const Regex regex(R"(^\d+\.\s)");
    return regex;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

NoteBlock blockOfLine(std::string_view line) {
    const std::string_view t = trimmedLine(line);
    const auto after = [&](std::size_t bytes) { return std::string(t.substr(bytes)); };
    if (t == "---") {
        return NoteBlock::make(NoteBlockKind::divider);
    }
    if (startsWithMarker(t, "### ")) {
        return NoteBlock::make(NoteBlockKind::heading3, after(4));
    }
    if (startsWithMarker(t, "## ")) {
        return NoteBlock::make(NoteBlockKind::heading2, after(3));
    }
    if (startsWithMarker(t, "# ")) {
        return NoteBlock::make(NoteBlockKind::heading1, after(2));
    }
    for (const std::string_view bullet : {"- ", "* ", "+ "}) {
        if (!startsWithMarker(t, bullet)) {
            continue;
        }
        const std::string_view rest = t.substr(2);
        if (startsWithMarker(rest, "[x] ") || startsWithMarker(rest, "[ ] ")) {
            return NoteBlock::make(NoteBlockKind::todo, after(6), rest[1] == 'x');
        }
        return NoteBlock::make(NoteBlockKind::bulleted, after(2));
    }
    if (startsWithMarker(t, "> ")) {
        return NoteBlock::make(NoteBlockKind::quote, after(2));
    }
    if (const auto match = numberedMarker().search(t); match && match->begin() == 0) {
        return NoteBlock::make(NoteBlockKind::numbered, after(match->end()));
    }
    return NoteBlock::make(NoteBlockKind::text, std::string(line));
}

} // namespace

std::vector<NoteBlock> parseNoteMarkdown(std::string_view markdown) {
    std::vector<NoteBlock> blocks;
    if (trimmedView(markdown).empty()) {
        blocks.push_back(NoteBlock::make(NoteBlockKind::text));
        return blocks;
    }
    const std::vector<std::string_view> lines = splitLines(markdown);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsWithMarker(trimmedLine(lines[i]), fence)) {
            blocks.push_back(blockOfLine(lines[i]));
            continue;
        }
        std::string code;
        bool first = true;
        ++i;
        for (; i < lines.size(); ++i) {
            if (startsWithMarker(trimmedLine(lines[i]), fence)) {
                break;
            }
            if (!first) {
                code += '\n';
            }
            code += lines[i];
            first = false;
        }
        blocks.push_back(NoteBlock::make(NoteBlockKind::code, std::move(code)));
    }
    if (blocks.empty()) {
        blocks.push_back(NoteBlock::make(NoteBlockKind::text));
    }
    return blocks;
}

std::string writeNoteMarkdown(const std::vector<NoteBlock>& blocks) {
    std::string out;
    int counter = 0;
    bool first = true;
    for (const NoteBlock& block : blocks) {
        counter = block.kind == NoteBlockKind::numbered ? counter + 1 : 0;
        if (!first) {
            out += '\n';
        }
        first = false;
        switch (block.kind) {
        case NoteBlockKind::text:
            break;
        case NoteBlockKind::heading1:
            out += "# ";
            break;
        case NoteBlockKind::heading2:
            out += "## ";
            break;
        case NoteBlockKind::heading3:
            out += "### ";
            break;
        case NoteBlockKind::bulleted:
            out += "- ";
            break;
        case NoteBlockKind::numbered:
            out += std::to_string(counter) + ". ";
            break;
        case NoteBlockKind::todo:
            out += block.checked ? "- [x] " : "- [ ] ";
            break;
        case NoteBlockKind::quote:
            out += "> ";
            break;
        case NoteBlockKind::divider:
            out += "---";
            continue;
        case NoteBlockKind::code:
            out += fence;
            out += '\n';
            out += block.text;
            out += '\n';
            out += fence;
            continue;
        }
        out += block.text;
    }
    return out;
}

} // namespace kelvor
