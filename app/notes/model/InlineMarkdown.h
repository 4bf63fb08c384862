#pragma once

#include "notes/model/NoteBlock.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Inline Markdown of a block's text: "**bold**", "*italic*", "~~strike~~",
// "<u>underline</u>", "<mark>highlight</mark>", with backslash escapes.
// Markers are recognised per user-perceived character (grapheme cluster);
// lengths and offsets are counted in UTF-16 code units, the units of the
// editor's text storage. All functions are pure and never fail.
namespace kelvor {

// The runs of visible text; none for an empty text, never a run with empty text.
std::vector<InlineRun> parseInlineMarkdown(std::string_view text);

// Each non-empty run with its own opening markers, escaped text and closing markers.
std::string writeInlineMarkdown(const std::vector<InlineRun>& runs);

// Length of a UTF-8 text in UTF-16 code units.
std::size_t utf16Length(std::string_view text) noexcept;

// Sum of the UTF-16 lengths of the parsed runs (markers count nothing).
std::size_t inlineVisibleLength(std::string_view text);

// The text cut at `offset` UTF-16 units of visible text into (head, tail),
// both rewritten by writeInlineMarkdown. An offset inside a surrogate pair
// cuts after the pair.
std::pair<std::string, std::string> splitInlineMarkdown(std::string_view text, std::ptrdiff_t offset);

} // namespace kelvor
