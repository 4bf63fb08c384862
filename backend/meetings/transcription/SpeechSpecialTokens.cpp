#include "meetings/transcription/SpeechSpecialTokens.h"

#include "util/Regex.h"
#include "util/Text.h"

namespace kelvor {

std::string stripSpeechSpecialTokens(std::string_view text) {
    static const Regex token(R"(<\|[^|]*\|>)");
    static const Regex blanks("[ \\t]{2,}");
    return trimmed(blanks.replaceAll(token.replaceAll(text, " "), " "));
}

} // namespace kelvor
