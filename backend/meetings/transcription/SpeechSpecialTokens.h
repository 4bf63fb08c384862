#pragma once

#include <string>
#include <string_view>

namespace kelvor {

// Recognised text without the recogniser's special tokens ("<|...|>" without a
// bar inside): each token becomes a space, runs of spaces and tabs collapse to
// one, the ends are trimmed. Line breaks inside the text stay.
std::string stripSpeechSpecialTokens(std::string_view text);

} // namespace kelvor
