#include "chat/markdown/CodeHighlighting.h"

#include "chat/markdown/ChatRichText.h"
#include "chat/text/TextPalette.h"

#include <array>
#include <utility>

namespace kelvor::app {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 16> codeLanguageAliases{{
    {"js", "javascript"},
    {"jsx", "javascript"},
    {"ts", "typescript"},
    {"tsx", "typescript"},
    {"py", "python"},
    {"rb", "ruby"},
    {"sh", "bash"},
    {"shell", "bash"},
    {"zsh", "bash"},
    {"yml", "yaml"},
    {"md", "markdown"},
    {"objc", "objectivec"},
    {"objective-c", "objectivec"},
    {"c++", "cpp"},
    {"hpp", "cpp"},
    {"rs", "rust"},
}};

TextAttributes codeAttributes(std::optional<QColor> color, bool bold) {
    TextAttributes attributes;
    attributes.font = TextFont{13, bold ? QFont::DemiBold : QFont::Normal, false, true};
    attributes.foreground = color;
    return attributes;
}

} // namespace

std::optional<QString> normalizedCodeLanguage(const std::optional<QString>& language) {
    if (!language) {
        return std::nullopt;
    }
    const QString trimmed = language->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QString lower = trimmed.toLower();
    for (const auto& [alias, name] : codeLanguageAliases) {
        if (lower == QLatin1String(alias)) {
            return QString::fromLatin1(name);
        }
    }
    return lower;
}

AttributedText highlightCode(const QString& code, const std::optional<QString>& language,
                             ChatRichText* richText) {
    if (richText != nullptr && code.size() <= maximumHighlightedCode) {
        const ChatRichText::Highlight answer =
            richText->highlight(code, normalizedCodeLanguage(language).value_or(QString()));
        if (answer.state == ChatRichText::State::ready) {
            AttributedText text;
            for (const CodeToken& token : answer.tokens) {
                text.append(token.text, codeAttributes(token.color, token.bold));
            }
            if (text.text() == code) {
                return text;
            }
        }
    }
    return AttributedText(code, codeAttributes(kelvorCodeText(), false));
}

} // namespace kelvor::app
