#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text rules of the system: text is UTF-8; "characters" are grapheme
// clusters; text comparison is canonical equivalence (NFC). Ill-formed UTF-8
// is read as U+FFFD wherever a function has to decode it.
namespace kelvor {

// Byte offsets of every grapheme cluster boundary, from 0 to s.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view s);

// Number of grapheme clusters.
std::size_t graphemeCount(std::string_view s);

// The first n grapheme clusters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view s, std::size_t n);

// Byte offset at which the last n grapheme clusters begin (0 when the text has
// n or fewer).
std::size_t graphemeSuffixOffset(std::string_view s, std::size_t n);

// The last n grapheme clusters (the whole text when it has fewer).
std::string_view graphemeSuffix(std::string_view s, std::size_t n);

// The first and the last grapheme cluster; empty for an empty text.
std::string_view firstGrapheme(std::string_view s);
std::string_view lastGrapheme(std::string_view s);

// Decodes the code point starting at i and moves i past it; ill-formed bytes give U+FFFD.
char32_t nextCodePoint(std::string_view s, std::size_t& i) noexcept;
// Decodes the code point ending at i and moves i to its start; ill-formed bytes give U+FFFD.
char32_t previousCodePoint(std::string_view s, std::size_t& i) noexcept;

// True for a code point with the Unicode White_Space property.
bool isWhiteSpace(char32_t c) noexcept;

// True when the text is non-empty and every code point in it is White_Space
// (used on single grapheme clusters, so "\r\n" counts as one white character).
bool isWhiteSpaceText(std::string_view s);

// The text without leading and trailing White_Space characters. A white space
// code point that carries combining marks is part of a visible cluster and stays.
std::string_view trimmedView(std::string_view s);
std::string trimmed(std::string_view s);

// Every run of White_Space characters replaced by one " " (ends not trimmed).
std::string collapseWhiteSpace(std::string_view s);

// NFC form of the text; ill-formed bytes become U+FFFD.
std::string nfcNormalized(std::string_view s);

// Canonical equivalence.
bool nfcEqual(std::string_view a, std::string_view b);

// Locale-independent full lower-casing and case folding.
std::string lowercased(std::string_view s);
std::string caseFolded(std::string_view s);

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The value of one hexadecimal digit, either letter case; -1 for any other byte.
int hexDigitValue(char c) noexcept;

// Case-insensitive (case-folded, canonically equivalent) comparison.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True for a letter, a mark or a number (general categories L, M and N).
bool isAlphanumeric(char32_t c) noexcept;

} // namespace kelvor
