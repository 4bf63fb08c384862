#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Character classes the task parsers need beyond util/Text.h.
namespace kelvor::mltasks_text {

// Trims spaces, tabs and other horizontal white space from both ends.
std::string trimmedHorizontal(std::string_view text);
// True when the character starting at `offset` is a letter.
bool isLetterAt(std::string_view text, std::size_t offset);
// Byte length of the regular-expression white space ([\t\n\f\r\p{Z}]) at `offset`, or 0.
std::size_t regexSpaceLengthAt(std::string_view text, std::size_t offset);

} // namespace kelvor::mltasks_text
