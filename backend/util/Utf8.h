#pragma once

#include <string>
#include <string_view>

namespace kelvor {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (maximal
// subparts, as the Unicode standard recommends).
std::string utf8Repaired(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes) noexcept;

} // namespace kelvor
