#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Cutting streamed Markdown into finished paragraphs and short chunks without
// ever splitting a fenced code block that is still open. Pure functions over
// UTF-8 text, callable from any thread.
//
// Lengths and limits count characters (grapheme clusters, the backend's Text
// rules). A line break is a lone line feed: a carriage return followed by a
// line feed is one character that is not a line feed. A space is U+0020.
namespace kelvor::app {

// The fence of a line that opens or closes a fenced code block: at most three
// leading spaces, then three or more backticks or tildes (anything after the
// run is ignored).
struct CodeFenceRun {
    char character = '`'; // '`' or '~'
    std::size_t length = 0;

    friend bool operator==(const CodeFenceRun&, const CodeFenceRun&) = default;
};

// The fence run of one line (given without its line feed), if it has one.
std::optional<CodeFenceRun> codeFenceRun(std::string_view line);

// Whether a fenced code block is still open at the end of `text`. A block
// closes only with a run of its own character at least as long as its opening run.
bool hasOpenCodeFence(std::string_view text);

// Moves every complete paragraph (text before two consecutive line feeds that
// lie outside a code block) from the front of `buffer` to the end of `out`;
// the two line feeds are dropped and empty paragraphs are not appended.
void drainCompletedParagraphs(std::string& buffer, std::vector<std::string>& out);

// The byte offset at which a first chunk of at most `limit` characters can be
// cut off `text` without leaving a code block open in it: exactly `limit`
// characters in, or back at the line feed (which starts the remainder) in
// front of a block the chunk would leave open. None when no such cut exists.
std::optional<std::size_t> safeSplitIndex(std::string_view text, std::ptrdiff_t limit);

// Cuts chunks off the front of `buffer` into `out` until it holds at most
// `limit` characters or cannot be cut; a buffer with an open code block is
// never cut.
void splitOversizedTail(std::string& buffer, std::ptrdiff_t limit, std::vector<std::string>& out);

} // namespace kelvor::app
