#include "toolkit/tokenizer/AddedVocabulary.h"

#include "util/Text.h"

#include <unicode/uchar.h>

namespace kelvor::toolkit {

namespace {

// The code point that ends just before position at (at > 0).
UChar32 codePointBefore(std::string_view text, std::size_t at) {
    return static_cast<UChar32>(previousCodePoint(text, at));
}

UChar32 codePointAt(std::string_view text, std::size_t at) {
    return static_cast<UChar32>(nextCodePoint(text, at));
}

bool isWordCharacter(UChar32 c) {
    return c == '_' || u_isalnum(c) != 0;
}

bool isWhiteSpaceAt(UChar32 c) {
    return c >= 0 && isWhiteSpace(static_cast<char32_t>(c));
}

std::size_t codePointLength(UChar32 c) {
    return c < 0 ? 1 : static_cast<std::size_t>(U8_LENGTH(c));
}

} // namespace

void AddedVocabulary::Trie::insert(std::string_view content, std::int32_t token) {
    std::int32_t node = 0;
    for (const char c : content) {
        const auto byte = static_cast<unsigned char>(c);
        std::int32_t next = child(node, byte);
        if (next < 0) {
            next = static_cast<std::int32_t>(nodes.size());
            nodes.emplace_back();
            if (node == 0) {
                roots[byte] = next;
            } else {
                nodes[static_cast<std::size_t>(node)].children.emplace_back(byte, next);
            }
        }
        node = next;
    }
    // Two tokens with the same content: the first one listed is the one matched.
    if (nodes[static_cast<std::size_t>(node)].token < 0) {
        nodes[static_cast<std::size_t>(node)].token = token;
    }
}

std::int32_t AddedVocabulary::Trie::child(std::int32_t node, unsigned char byte) const {
    if (node == 0) {
        return roots[byte];
    }
    for (const auto& [b, next] : nodes[static_cast<std::size_t>(node)].children) {
        if (b == byte) {
            return next;
        }
    }
    return -1;
}

AddedVocabulary::AddedVocabulary(std::vector<AddedToken> tokens,
                                 const std::vector<std::string>& matchContents, bool splitSpecial)
    : tokens_(std::move(tokens)) {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        byId_.try_emplace(tokens_[i].id, i);
        const std::string& content = matchContents[i];
        if (content.empty() || (splitSpecial && tokens_[i].special)) {
            continue;
        }
        tries_[tokens_[i].normalized ? 1 : 0].insert(content, static_cast<std::int32_t>(i));
    }
}

const AddedToken* AddedVocabulary::byId(TokenId id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &tokens_[it->second];
}

std::optional<TokenId> AddedVocabulary::idOf(std::string_view content) const {
    for (const AddedToken& token : tokens_) {
        if (token.content == content) {
            return token.id;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<std::size_t, std::int32_t>>
AddedVocabulary::matchAt(const Trie& trie, std::string_view text, std::size_t at) const {
    // Every token that starts here, shortest first.
    std::vector<std::pair<std::size_t, std::int32_t>> candidates;
    std::int32_t node = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        node = trie.child(node, static_cast<unsigned char>(text[i]));
        if (node < 0) {
            break;
        }
        if (const std::int32_t token = trie.nodes[static_cast<std::size_t>(node)].token; token >= 0) {
            candidates.emplace_back(i + 1, token);
        }
    }
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        const AddedToken& token = tokens_[static_cast<std::size_t>(it->second)];
        if (token.singleWord) {
            const bool wordBefore = at > 0 && isWordCharacter(codePointBefore(text, at));
            const bool wordAfter = it->first < text.size() && isWordCharacter(codePointAt(text, it->first));
            if (wordBefore || wordAfter) {
                continue;
            }
        }
        return *it;
    }
    return std::nullopt;
}

std::vector<TextSegment> AddedVocabulary::split(std::string_view text, bool normalized) const {
    std::vector<TextSegment> segments;
    const Trie& trie = tries_[normalized ? 1 : 0];
    std::size_t textStart = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (trie.roots[static_cast<unsigned char>(text[at])] < 0) {
            ++at;
            continue;
        }
        const auto match = matchAt(trie, text, at);
        if (!match) {
            ++at;
            continue;
        }
        const AddedToken& token = tokens_[static_cast<std::size_t>(match->second)];
        std::size_t begin = at;
        std::size_t end = match->first;
        if (token.lstrip) {
            while (begin > textStart) {
                const UChar32 c = codePointBefore(text, begin);
                if (!isWhiteSpaceAt(c)) {
                    break;
                }
                begin -= codePointLength(c);
            }
        }
        if (token.rstrip) {
            while (end < text.size()) {
                const UChar32 c = codePointAt(text, end);
                if (!isWhiteSpaceAt(c)) {
                    break;
                }
                end += codePointLength(c);
            }
        }
        if (begin > textStart) {
            segments.push_back({std::nullopt, text.substr(textStart, begin - textStart)});
        }
        segments.push_back({token.id, text.substr(begin, end - begin)});
        textStart = end;
        at = end;
    }
    if (textStart < text.size()) {
        segments.push_back({std::nullopt, text.substr(textStart)});
    }
    return segments;
}

} // namespace kelvor::toolkit
