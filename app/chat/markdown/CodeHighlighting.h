#pragma once

#include "chat/text/AttributedText.h"

#include <QString>
#include <optional>

namespace kelvor::app {

class ChatRichText;

// The fence language as the highlighter names it: trimmed, lower-cased, and
// mapped through the alias table ("js" → "javascript", "yml" → "yaml" …);
// nothing when blank or absent.
std::optional<QString> normalizedCodeLanguage(const std::optional<QString>& language);

// Longer code is never sent to the highlighter: it shows plain.
inline constexpr qsizetype maximumHighlightedCode = 262144;

// Code coloured by token in the 13 px monospaced font (semibold for bold
// tokens), ready for the dark code panel; plain `kelvorCodeText` while the
// highlighter has no answer, for a language it does not know, for code
// longer than `maximumHighlightedCode`, or without `richText`. Never fails.
// Main thread only.
AttributedText highlightCode(const QString& code, const std::optional<QString>& language,
                             ChatRichText* richText);

} // namespace kelvor::app
