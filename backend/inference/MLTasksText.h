#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text rules the task prompts and parsers rely on.
namespace kelvor::mltasks_text {

// Trims Unicode white space and line breaks from both ends.
std::string trimmed(std::string_view text);
// Trims spaces, tabs and other horizontal white space from both ends.
std::string trimmedHorizontal(std::string_view text);
// Counts user-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);
// True when the character starting at `offset` is a letter.
bool isLetterAt(std::string_view text, std::size_t offset);
// Byte length of the regular-expression white space ([\t\n\f\r\p{Z}]) at `offset`, or 0.
std::size_t regexSpaceLengthAt(std::string_view text, std::size_t offset);

} // namespace kelvor::mltasks_text
